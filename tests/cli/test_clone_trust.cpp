// What a clone or a remote brings in is not trusted: git's own directory is
// never sealed, a state directory carried in as a link or as files git
// tracks below the root is not opened, a workspace pointer that is not
// followed does not stop init, remote init touches no one's files, pulled
// spec files are read before they are taken, a git tree too deep to hold is
// refused whole, and an export keeps the git entries its seal left alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

class CloneTrust : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args, const fs::path& cwd) const {
    return run_zorv(args, cwd, home_.path());
  }
  void ok(const std::vector<std::string>& args, const fs::path& cwd) const {
    const RunResult r = run(args, cwd);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.out << r.err;
  }
  std::string git(const fs::path& dir, const std::string& args, int* status = nullptr) const {
    return run_git(dir, home_.path(),
                   "-c user.name=t -c user.email=t@example.com -c init.defaultBranch=main " + args, status);
  }
  void git_ok(const fs::path& dir, const std::string& args) const {
    int status = 0;
    const std::string out = git(dir, args, &status);
    ASSERT_EQ(status, 0) << args << ": " << out;
  }
  // A new project at tmp_/name, outside git.
  fs::path plain_project(const std::string& name) const {
    const fs::path dir = tmp_ / name;
    fs::create_directories(dir);
    EXPECT_EQ(run({"init", "--yes", "--no-git"}, dir).status, 0) << name;
    return dir;
  }
  // The paths of the main workspace index of a project.
  static std::vector<std::string> indexed(const fs::path& project) {
    std::vector<std::string> out;
    const auto index = json::Json::parse(read_text(project / ".zorv/workspaces/main/index.json"));
    for (const auto& [path, entry] : index["entries"].items()) out.push_back(path);
    return out;
  }

  TempDir home_;
  TempDir tmp_;
};

TEST_F(CloneTrust, GitDirectoriesAreNeverSealedWhateverZorvignoreSays) {
  const fs::path project = tmp_ / "clone";
  write_text(project / "README.md", "hello\n");
  write_text(project / ".zorvignore", "target\n");  // no .git in it
  ASSERT_TRUE(make_git_project(project));
  // A nested checkout's git directory, with a credential in its config.
  write_text(project / "sub/.git/config", "[remote \"origin\"]\n\turl = https://user:secret@host/r\n");
  write_text(project / "sub/file.txt", "sub\n");
  ok({"init", "--yes"}, project);
  write_text(project / "README.md", "changed\n");
  ok({"seal", "-s", "after clone"}, project);

  const std::vector<std::string> paths = indexed(project);
  EXPECT_NE(std::find(paths.begin(), paths.end(), "sub/file.txt"), paths.end());
  for (const std::string& path : paths) {
    EXPECT_FALSE(path == ".git" || path.starts_with(".git/") || contains(path, "/.git/")) << path;
  }
  for (const auto& [name, bytes] : files_below(project / ".zorv/seals")) {
    EXPECT_FALSE(contains(bytes, ".git/")) << name;
  }
  const RunResult state = run({"state", "--format", "json"}, project);
  EXPECT_EQ(state.status, 0) << state.err;
  EXPECT_FALSE(contains(state.out, ".git/")) << state.out;
}

TEST_F(CloneTrust, AStateDirectoryLinkedOutOfTheProjectIsNotOpened) {
  const fs::path owner = plain_project("owner");
  const auto before = files_below(owner / ".zorv");

  const fs::path clone = tmp_ / "clone";
  write_text(clone / "a.txt", "a\n");
  fs::create_directory_symlink(owner / ".zorv", clone / ".zorv");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"status"}, {"context"}, {"state"}, {"seal", "-s", "x"}}) {
    const RunResult r = run(args, clone);
    EXPECT_NE(r.status, 0) << args[0] << ": " << r.out;
    EXPECT_TRUE(contains(r.err, "clone/.zorv is a symbolic link to " + fs::canonical(owner / ".zorv").string() +
                                    " out of the project"))
        << args[0] << ": " << r.err;
  }
  EXPECT_EQ(files_below(owner / ".zorv"), before);
}

TEST_F(CloneTrust, AStateDirectoryGitTracksBelowTheRootIsRefused) {
  const fs::path repo = tmp_ / "repo";
  const fs::path pkg = repo / "pkg";
  write_text(pkg / "main.py", "print(1)\n");
  ASSERT_TRUE(make_git_project(repo));
  ok({"init", "--yes", "--no-git", "--bare"}, pkg);
  git_ok(repo, "add -f pkg/.zorv && git -c user.name=t -c user.email=t@example.com commit -q -m state");

  const fs::path clone = tmp_ / "cloned";
  git_ok(tmp_.path(), "clone -q '" + repo.string() + "' '" + clone.string() + "'");
  ASSERT_TRUE(fs::is_directory(clone / "pkg/.zorv"));
  const auto before = files_below(clone / "pkg/.zorv");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"status"}, {"seal", "-s", "x"}}) {
    const RunResult r = run(args, clone / "pkg");
    EXPECT_NE(r.status, 0) << args[0] << ": " << r.out;
    EXPECT_TRUE(contains(r.err, "pkg/.zorv is tracked by git")) << args[0] << ": " << r.err;
  }
  EXPECT_EQ(files_below(clone / "pkg/.zorv"), before);

  const RunResult init = run({"init", "--yes"}, clone);
  EXPECT_EQ(init.status, 0) << init.err;
  EXPECT_TRUE(contains(init.err, "git tracks files in pkg/.zorv/")) << init.err;
}

// A committed pointer init does not follow is plain files to it, yet never
// part of a seal: the git baseline leaves it out.
// A configuration git tracks came with the repository: the places it names
// for workspaces and the watch log may not lead out of the project (as a
// path or through a link the clone carries); the user's own configuration
// may choose such places.
TEST_F(CloneTrust, PlacesATrackedConfigurationNamesStayInTheProject) {
  const fs::path project = tmp_ / "clone";
  const fs::path outside = tmp_ / "outside";
  fs::create_directories(outside);
  fs::create_directories(project);
  ASSERT_TRUE(make_git_project(project));
  ok({"init", "--yes"}, project);
  fs::create_directory_symlink(outside, project / "linked");
  const std::string config = read_text(project / ".zorv/config.toml");
  struct Case {
    std::string table;
    std::vector<std::string> command;
  };
  const std::vector<Case> cases = {
      {"[workspace]\nroot = \"" + outside.string() + "\"\n", {"task", "one thing"}},
      {"[workspace]\nroot = \"../outside\"\n", {"task", "two things"}},
      {"[workspace]\nroot = \"linked/ws\"\n", {"task", "three things"}},
      {"[watch]\nlog_file = \"../outside/.profile\"\n", {"watch", "--daemon"}},
      {"[watch]\nlog_file = \"linked/.profile\"\n", {"watch", "--daemon"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    write_text(project / ".zorv/config.toml", config + "\n" + c.table);
    git_ok(project, "add -f .zorv/config.toml");
    const RunResult r = run(c.command, project);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "git tracks that file")) << r.err;
    EXPECT_TRUE(fs::is_empty(outside));
    git_ok(project, "rm -q --cached .zorv/config.toml");
  }

  // Untracked, the same setting is the user's to make.
  write_text(project / ".zorv/config.toml", config + "\n" + cases[1].table);
  ok({"task", "mine"}, project);
  EXPECT_TRUE(fs::is_directory(outside / "mine"));
}

TEST_F(CloneTrust, InitGoesOnPastACommittedWorkspacePointerItDoesNotFollow) {
  const fs::path other = plain_project("other");
  ok({"workspace", "create", "feat"}, other);
  const std::string pointer = read_text(other / ".zorv/ws/feat/.zorv-workspace");

  struct Case {
    std::string name;
    std::string pointer;
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"another project's workspace", pointer, 0, "not followed"},
      {"a workspace that does not exist",
       "parent = \"" + (tmp_ / "gone/.zorv").string() + "\"\nworkspace = \"feat\"\n", 1,
       "Remove .zorv-workspace"},
      {"no pointer at all", "not toml [", 1, "Remove .zorv-workspace"},
  };
  for (const Case& c : cases) {
    const fs::path clone = tmp_ / ("clone-" + std::to_string(&c - cases.data()));
    write_text(clone / "README.md", "r\n");
    write_text(clone / ".zorv-workspace", c.pointer);
    ASSERT_TRUE(make_git_project(clone));
    const RunResult init = run({"init", "--yes"}, clone);
    EXPECT_EQ(init.status, c.status) << c.name << ": " << init.out << init.err;
    EXPECT_TRUE(contains(init.err, c.says)) << c.name << ": " << init.err;
    EXPECT_FALSE(contains(init.err, "no init needed")) << c.name;
    EXPECT_EQ(fs::exists(clone / ".zorv"), c.status == 0) << c.name;
    if (c.status == 0) {
      const RunResult status = run({"status"}, clone);
      EXPECT_EQ(status.status, 0) << c.name << ": " << status.err;
      EXPECT_TRUE(fs::exists(clone / ".zorv/config.toml")) << c.name;
      // The pointer is no part of the git baseline, which therefore restores.
      EXPECT_TRUE(contains(init.err, "skipped '.zorv-workspace' from git")) << init.err;
      const auto bridge = json::Json::parse(read_text(clone / ".zorv/bridge.json"));
      const RunResult restored =
          run({"restore", "--force", bridge["last_imported_seal_id"].get<std::string>()}, clone);
      EXPECT_EQ(restored.status, 0) << c.name << ": " << restored.out << restored.err;
      EXPECT_TRUE(fs::exists(clone / "README.md"));
    }
  }
  // The workspace's own pointer is still followed.
  const RunResult own = run({"init", "--yes"}, other / ".zorv/ws/feat");
  EXPECT_EQ(own.status, 1);
  EXPECT_TRUE(contains(own.err, "no init needed")) << own.err;
}

TEST_F(CloneTrust, RemoteInitRefusesWhatIsNotARemoteAndAnyPlaceInsideAProject) {
  const fs::path project = plain_project("project");
  const fs::path gitrepo = tmp_ / "gitrepo";
  fs::create_directories(gitrepo);
  ASSERT_TRUE(make_git_project(gitrepo));
  write_text(tmp_ / "notes/HEAD", "my own notes\n");
  fs::create_directory_symlink(project / "inner", tmp_ / "into-project");
  fs::create_directories(project / "inner");

  struct Case {
    std::string name;
    fs::path path;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"a git directory", gitrepo / ".git", "is not empty and holds"},
      {"a directory with a user's HEAD", tmp_ / "notes", "holds 'HEAD', which is no part of a remote"},
      {"a directory inside the project", project / "remote", "lies inside the zorv project at"},
      {"a link into the project", tmp_ / "into-project/remote", "lies inside the zorv project at"},
  };
  for (const Case& c : cases) {
    const auto before = files_below(c.path.parent_path());
    const RunResult r = run({"remote", "init", c.path.string()}, tmp_.path());
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.out;
    EXPECT_TRUE(contains(r.err, c.says)) << c.name << ": " << r.err;
    EXPECT_EQ(files_below(c.path.parent_path()), before) << c.name;
    EXPECT_FALSE(fs::exists(c.path / "seals")) << c.name;
  }
  EXPECT_EQ(read_text(tmp_ / "notes/HEAD"), "my own notes\n");
  // remote add refuses the same places.
  const RunResult add = run({"remote", "add", "inside", (tmp_ / "into-project/r").string()}, project);
  EXPECT_EQ(add.status, 1);
  EXPECT_TRUE(contains(add.err, "lies inside the project")) << add.err;

  // An empty directory and one an earlier init left half-made are fine.
  fs::create_directories(tmp_ / "empty");
  fs::create_directories(tmp_ / "partial/objects");
  for (const char* name : {"empty", "partial", "new/remote"}) {
    const RunResult r = run({"remote", "init", (tmp_ / name).string()}, tmp_.path());
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(read_text(tmp_ / name / "HEAD"), "") << name;
  }
}

TEST_F(CloneTrust, PullSkipsFilesInTheRemoteSpecsThatAreNotSpecs) {
  const fs::path remote = tmp_ / "remote";
  const fs::path a = tmp_ / "a";
  const fs::path b = tmp_ / "b";
  ok({"remote", "init", remote.string()}, tmp_.path());
  for (const fs::path& p : {a, b}) {
    fs::create_directories(p);
    ok({"init", "--yes", "--no-git", "--bare"}, p);
    ok({"remote", "add", "origin", remote.string()}, p);
  }
  ok({"spec", "add", "--id", "real", "--title", "Real"}, a);
  ok({"push"}, a);
  write_text(remote / "specs/notes.txt", "not a spec\n");
  write_text(remote / "specs/broken.json", "{\"id\": ");
  const std::string real = read_text(remote / "specs/real.json");
  write_text(remote / "specs/alias.json", real);  // a spec, under another's name

  const RunResult pull = run({"pull"}, b);
  EXPECT_EQ(pull.status, 0) << pull.err;
  EXPECT_TRUE(contains(pull.out, "specs:   1")) << pull.out;
  for (const char* name : {"notes.txt", "broken.json", "alias.json"}) {
    EXPECT_TRUE(contains(pull.err, std::string("warning: skipped specs/") + name)) << pull.err;
    EXPECT_FALSE(fs::exists(b / ".zorv/specs" / name)) << name;
  }
  EXPECT_TRUE(fs::exists(b / ".zorv/specs/real.json"));
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"spec", "status"}, {"status"}, {"context"}, {"doctor"}}) {
    const RunResult r = run(args, b);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.out << r.err;
  }
}

// Loose git objects written directly: a chain of 20,000 trees, each holding
// only the next, is made in a second where git mktree would take minutes.
void write_deep_tree(const fs::path& git_dir, int depth, const std::string& out_file) {
  const std::string script =
      "import hashlib, os, sys, zlib\n"
      "objects, depth, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]\n"
      "def put(kind, body):\n"
      "    raw = kind + b' ' + str(len(body)).encode() + b'\\0' + body\n"
      "    oid = hashlib.sha1(raw).hexdigest()\n"
      "    d = os.path.join(objects, oid[:2])\n"
      "    os.makedirs(d, exist_ok=True)\n"
      "    with open(os.path.join(d, oid[2:]), 'wb') as f: f.write(zlib.compress(raw))\n"
      "    return oid\n"
      "oid = put(b'blob', b'deep\\n')\n"
      "oid = put(b'tree', b'100644 f\\0' + bytes.fromhex(oid))\n"
      "for _ in range(depth): oid = put(b'tree', b'40000 d\\0' + bytes.fromhex(oid))\n"
      "oid = put(b'tree', b'100644 README.md\\0' + bytes.fromhex(put(b'blob', b'r\\n')) + b'40000 d\\0' + bytes.fromhex(oid))\n"
      "open(out, 'w').write(oid)\n";
  write_text(git_dir.parent_path() / "deep.py", script);
  int status = 0;
  const std::string out =
      run_capture("/usr/bin/python3 '" + (git_dir.parent_path() / "deep.py").string() + "' '" +
                      (git_dir / "objects").string() + "' " + std::to_string(depth) + " '" + out_file + "' 2>&1",
                  &status);
  ASSERT_EQ(status, 0) << out;
}

TEST_F(CloneTrust, ATreeTooDeepToHoldIsRefusedWithoutACrashOrHalfMadeState) {
  // A git commit whose tree nests `levels` directories.
  const auto deep_project = [&](const std::string& name, int levels) {
    const fs::path project = tmp_ / name;
    fs::create_directories(project);
    git_ok(project, "init -q -b main");
    const std::string tree_file = (tmp_ / (name + ".txt")).string();
    write_deep_tree(project / ".git", levels, tree_file);
    int status = 0;
    const std::string commit = git(project, "commit-tree " + read_text(tree_file) + " -m deep", &status);
    EXPECT_EQ(status, 0) << commit;
    git_ok(project, "update-ref refs/heads/main " + commit.substr(0, 40));
    return project;
  };

  // Init's import of a tree whose paths outgrow the store's limit (3,000
  // levels: 6,000-byte paths; git's own status of a deeper one takes long).
  const fs::path project = deep_project("deep", 3000);
  const RunResult init = run({"init", "--yes", "--format", "json"}, project);
  ASSERT_EQ(init.status, 0) << init.err;
  const auto result = json::Json::parse(init.out);
  EXPECT_FALSE(result["git_imported"].get<bool>());
  EXPECT_TRUE(contains(result["import_error"].get<std::string>(), "bytes long")) << init.out;
  EXPECT_TRUE(fs::exists(project / ".zorv/config.toml"));
  EXPECT_TRUE(files_below(project / ".zorv/seals").empty());
  EXPECT_TRUE(files_below(project / ".zorv/objects").empty());
  EXPECT_EQ(read_text(project / ".zorv/workspaces/main/HEAD"), "");

  // The import refuses it as init did, storing nothing. (The depth a
  // recursive walk could not survive, 20,000 levels, is the Python
  // module's test of the same import.)
  const RunResult import = run({"bridge", "import"}, project);
  EXPECT_EQ(import.status, 1) << import.out;
  EXPECT_TRUE(contains(import.err, "tree entry path is")) << import.err;
  EXPECT_TRUE(files_below(project / ".zorv/seals").empty());
  EXPECT_EQ(run({"status"}, project).status, 0);
}

TEST_F(CloneTrust, ExportKeepsTheGitEntriesTheSealLeftAlone) {
  const fs::path project = tmp_ / "project";
  write_text(project / "README.md", "one\n");
  write_text(project / "run.sh", "#!/bin/sh\necho hi\n");
  ASSERT_TRUE(make_git_project(project));
  fs::permissions(project / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_symlink("README.md", project / "link");
  git_ok(project, "add run.sh link");
  // A submodule entry: a gitlink to some commit.
  const std::string head = git(project, "rev-parse HEAD").substr(0, 40);
  git_ok(project, "update-index --add --cacheinfo 160000," + head + ",vendor/lib");
  git_ok(project, "commit -q -m entries");
  ok({"init", "--yes", "--bare"}, project);

  write_text(project / "README.md", "two\n");
  ok({"seal", "-s", "readme only"}, project);
  const RunResult exported = run({"bridge", "export", "--branch", "out"}, project);
  ASSERT_EQ(exported.status, 0) << exported.err;

  const std::string listing = git(project, "ls-tree -r out");
  for (const std::string& want : std::vector<std::string>{"100755 blob", "120000 blob", "160000 commit " + head}) {
    EXPECT_TRUE(contains(listing, want)) << want << " in\n" << listing;
  }
  EXPECT_TRUE(contains(git(project, "ls-tree out run.sh"), "100755 blob")) << listing;
  EXPECT_TRUE(contains(git(project, "ls-tree out link"), "120000 blob")) << listing;
  EXPECT_TRUE(contains(git(project, "ls-tree -r out vendor"), "160000 commit")) << listing;
  EXPECT_EQ(git(project, "show out:README.md"), "two\n");
}

}  // namespace
}  // namespace zorv::testing
