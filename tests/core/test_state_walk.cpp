// The working-tree walk on trees that cannot be recorded as they are: names
// no path text can carry, paths too long to open, and other workspaces'
// trees inside this one.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/foundation/jsonio.hpp"
#include "core/store/hash.hpp"
#include "core/store/ignore.hpp"
#include "core/store/index.hpp"
#include "core/repo.hpp"
#include "core/repo/sealing.hpp"
#include "core/records/state.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using zorv::testing::TempDir;
using zorv::testing::write_text;

FileState added(std::string path, std::string_view content) {
  return {std::move(path), FileStatus::New, hash_bytes(content)};
}
FileState deleted(std::string path) { return {std::move(path), FileStatus::Deleted, std::nullopt}; }

// ---- names no path text can carry ------------------------------------------------

struct OddName {
  std::string file;     // raw bytes of the file written below the root
  std::string warning;  // the one warning expected, or "" for none
  bool recorded;        // whether the file shows up as new
};

TEST(StateWalk, OddNamesAreSkippedWithAnEscapedWarning) {
  const std::vector<OddName> cases = {
      {"b\xff" "d.txt", R"(skipped 'b\xffd.txt': the name is not valid UTF-8)", false},
      {"caf\xe9.txt", R"(skipped 'caf\xe9.txt': the name is not valid UTF-8)", false},
      {"sub/\xc3", R"(skipped 'sub/\xc3': the name is not valid UTF-8)", false},
      {"a\\b.txt", R"(skipped 'a\\b.txt': the name contains a backslash)", false},
      {"sub/deeper\\x.txt", R"(skipped 'sub/deeper\\x.txt': the name contains a backslash)", false},
      // A directory is skipped whole and shown with a trailing "/".
      {"d\xff/inner.txt", R"(skipped 'd\xff/': the name is not valid UTF-8)", false},
      {"back\\slash/inner.txt", R"(skipped 'back\\slash/': the name contains a backslash)", false},
      // Control characters, C1 controls, overlong forms and surrogates are
      // escaped too; valid characters around them are kept.
      {"line\nbreak\xff", R"(skipped 'line\x0abreak\xff': the name is not valid UTF-8)", false},
      {"\xc2\x9b\xc3\xa9\xfe", "skipped '\\u{9b}\xc3\xa9\\xfe': the name is not valid UTF-8", false},
      {"\xc0\xaf", R"(skipped '\xc0\xaf': the name is not valid UTF-8)", false},
      {"\xed\xa0\x80", R"(skipped '\xed\xa0\x80': the name is not valid UTF-8)", false},
      // Ignored entries are never looked at, so never warned about.
      {"junk\xff.log", "", false},
      // Valid text with a control character is an ordinary name.
      {"tab\tname.txt", "", true},
  };
  for (const OddName& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    write_text(dir / "plain.txt", "plain");
    write_text(dir / "sub/ok.txt", "ok");
    write_text(dir / c.file, "odd");
    const WorkingState s = compute_state(dir.path(), Index{}, IgnoreRules::parse("*.log\n"));
    std::vector<FileState> expected = {added("plain.txt", "plain"), added("sub/ok.txt", "ok")};
    if (c.recorded) expected.push_back(added(c.file, "odd"));
    std::sort(expected.begin(), expected.end(), [](const FileState& a, const FileState& b) { return a.path < b.path; });
    EXPECT_EQ(s.changes, expected);
    EXPECT_EQ(s.warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
  }
}

TEST(StateWalk, SkippedEntriesAreNotReportedDeletedAndWarningsAreSorted) {
  TempDir dir;
  write_text(dir / "z\\last.txt", "z");
  write_text(dir / "caf\xe9.txt", "latin-1");
  write_text(dir / "d\xff/inner.txt", "inner");
  Index index;
  // Paths an earlier walk recorded for these entries (lossily or as is).
  for (const char* tracked : {"z\\last.txt", "caf\xef\xbf\xbd.txt", "d\xef\xbf\xbd/inner.txt"}) {
    index.upsert(tracked, hash_bytes("before"), 6);
  }
  index.upsert("gone.txt", hash_bytes("gone"), 4);
  const WorkingState s = compute_state(dir.path(), index, IgnoreRules::defaults());
  EXPECT_EQ(s.changes, (std::vector<FileState>{deleted("gone.txt")}));
  EXPECT_EQ(s.warnings, (std::vector<std::string>{
                            R"(skipped 'caf\xe9.txt': the name is not valid UTF-8)",
                            R"(skipped 'd\xff/': the name is not valid UTF-8)",
                            R"(skipped 'z\\last.txt': the name contains a backslash)",
                        }));
  // Warnings count in equality, not in the fixed JSON form.
  WorkingState without = s;
  without.warnings.clear();
  EXPECT_NE(s, without);
  EXPECT_EQ(json::dump_compact(to_json(s)), json::dump_compact(to_json(without)));
}

// ---- paths too long to open ------------------------------------------------------

// A tree whose paths, joined to the root, reach the system's limit. The
// directories are made one openat step at a time: the whole path is too
// long for any single call.
class DeepTree : public ::testing::Test {
 protected:
  void TearDown() override {
    // std::filesystem cannot remove what it cannot name in one path.
    zorv::testing::run_capture("rm -rf '" + dir_.path().string() + "'");
  }

  std::size_t root_length() const { return dir_.path().native().size() + 1; }

  // Makes the directory chain `dir_`/<rel> with rel `length` bytes long and
  // returns rel; `fd_` is left open on its last directory.
  std::string make_chain(std::size_t length) {
    fd_ = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string rel;
    while (rel.size() < length) {
      const std::size_t room = length - rel.size() - (rel.empty() ? 0 : 1);
      // Never leave a remainder too short for a separator and a name.
      const std::string name(room > 200 ? std::min<std::size_t>(200, room - 2) : room, 'd');
      EXPECT_EQ(::mkdirat(fd_, name.c_str(), 0755), 0) << rel.size();
      const int next = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      EXPECT_GE(next, 0);
      ::close(fd_);
      fd_ = next;
      rel += (rel.empty() ? "" : "/") + name;
    }
    return rel;
  }

  void put_at(int fd, const std::string& name, std::string_view content) {
    const int f = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(f, 0) << name;
    ASSERT_EQ(::write(f, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(f);
  }

  std::string too_long(const std::string& rel) const {
    return fmt::format("the path is too long to open ({} bytes with the root; the limit is {})",
                       root_length() + rel.size(), PATH_MAX - 1);
  }

  // rel, a file that just fits, one a byte too long, and a directory too
  // long to enter holding a file.
  void build() {
    base_ = make_chain(PATH_MAX - 100 - root_length());
    fits_ = std::string(PATH_MAX - 1 - root_length() - base_.size() - 1, 'f');
    over_ = fits_ + "g";
    put_at(fd_, "ok.txt", "ok");
    put_at(fd_, fits_, "fits");
    put_at(fd_, over_, "over");
    const std::string sub(120, 'e');
    ASSERT_EQ(::mkdirat(fd_, sub.c_str(), 0755), 0);
    const int sub_fd = ::openat(fd_, sub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(sub_fd, 0);
    put_at(sub_fd, "inner.txt", "inner");
    ::close(sub_fd);
    ::close(fd_);
    sub_ = base_ + "/" + sub;
  }

  std::vector<std::string> expected_warnings() const {
    std::vector<std::string> w = {
        fmt::format("skipped '{}': {}", base_ + "/" + over_, too_long(base_ + "/" + over_)),
        fmt::format("skipped '{}/': {}", sub_, too_long(sub_)),
    };
    std::sort(w.begin(), w.end());
    return w;
  }

  TempDir dir_;
  int fd_ = -1;
  std::string base_, fits_, over_, sub_;
};

TEST_F(DeepTree, PathsPastTheLimitAreWarnedAndTheirTrackedFilesKept) {
  build();
  Index index;
  index.upsert(base_ + "/" + over_, hash_bytes("before"), 6);
  index.upsert(sub_ + "/inner.txt", hash_bytes("before"), 6);
  const WorkingState s = compute_state(dir_.path(), index, IgnoreRules::defaults());
  EXPECT_EQ(s.changes, (std::vector<FileState>{added(base_ + "/" + fits_, "fits"), added(base_ + "/ok.txt", "ok")}));
  EXPECT_EQ(s.warnings, expected_warnings());
}

TEST_F(DeepTree, SealRecordsWhatFitsAndCarriesTheWarnings) {
  build();
  auto repo = Repository::init(dir_.path());
  ASSERT_TRUE(repo) << repo.error().message();
  auto sealed = zorv::seal(*repo, {.agent = AgentIdentity{.id = "a1"},
                                   .summary = "deep",
                                   .status = TaskStatus::InProgress,
                                   .allow_empty = false});
  ASSERT_TRUE(sealed) << sealed.error().message();
  std::vector<std::string> deep;
  for (const FileChange& c : sealed->seal.changes) {
    if (c.path.starts_with(base_)) deep.push_back(c.path);
  }
  EXPECT_EQ(deep, (std::vector<std::string>{base_ + "/" + fits_, base_ + "/ok.txt"}));
  std::vector<std::string> expected;
  for (const std::string& w : expected_warnings()) expected.push_back("SKIPPED_PATH: " + w);
  EXPECT_EQ(sealed->seal.warnings, expected);
  EXPECT_EQ(repo->load_seal(sealed->seal.id)->warnings, expected);
}

// ---- other workspaces inside the tree ----------------------------------------------

TEST(StateWalk, OnlyARegisteredWorkspacesDirectoryIsNotEntered) {
  TempDir dir;
  TempDir project;
  // Workspace t1 of `project` is registered at workspaces/t1 of the tree.
  write_text(project / ".zorv/workspaces/t1/config.toml",
             "name = \"t1\"\npath = \"" + (dir / "workspaces/t1").string() + "\"\ncreated_from = \"main\"\n");
  fs::create_directories(project / ".zorv/workspaces/t2");
  const std::string parent = "parent = \"" + (project / ".zorv").string() + "\"\n";
  // The walked tree is itself a workspace: its own pointer is exempt from
  // the skip but never recorded.
  write_text(dir / ".zorv-workspace", "parent = \"/p/.zorv\"\nworkspace = \"w\"\n");
  write_text(dir / "main.txt", "main");
  write_text(dir / "workspaces/readme.txt", "beside the workspaces");
  write_text(dir / "workspaces/t1/.zorv-workspace", parent + "workspace = \"t1\"\n");
  write_text(dir / "workspaces/t1/a.txt", "task work");
  write_text(dir / "workspaces/t1/sub/b.txt", "task work");
  // Pointers that are not their workspace's: planted naming t1 elsewhere,
  // naming a workspace registered nowhere here, unreadable.
  write_text(dir / "src/.zorv-workspace", parent + "workspace = \"t1\"\n");
  write_text(dir / "src/app.py", "app");
  write_text(dir / "other/.zorv-workspace", parent + "workspace = \"t2\"\n");
  write_text(dir / "other/o.txt", "o");
  write_text(dir / "nested/x/.zorv-workspace", "");
  write_text(dir / "nested/x/y.txt", "y");
  Index index;
  // Recorded by a walk that still entered the workspace: it is not this
  // tree's file, like one under a newly ignored directory.
  index.upsert("workspaces/t1/a.txt", hash_bytes("task work"), 9);
  index.upsert("src/app.py", hash_bytes("app"), 3);
  const WorkingState s = compute_state(dir.path(), index, IgnoreRules::defaults());
  EXPECT_EQ(s.changes, (std::vector<FileState>{added("main.txt", "main"), added("nested/x/y.txt", "y"),
                                               added("other/o.txt", "o"),
                                               added("workspaces/readme.txt", "beside the workspaces"),
                                               deleted("workspaces/t1/a.txt")}));
  ASSERT_EQ(s.warnings.size(), 3u);
  const std::string lead = "the workspace pointer is not followed, as ";
  EXPECT_TRUE(s.warnings[0].starts_with("skipped 'nested/x/.zorv-workspace': " + lead + "failed to parse"))
      << s.warnings[0];
  EXPECT_EQ(s.warnings[1], "skipped 'other/.zorv-workspace': " + lead + "it names workspace 't2' of " +
                               (project / ".zorv").string() + ", whose files are in " +
                               (project / ".zorv/ws/t2").string());
  EXPECT_EQ(s.warnings[2], "skipped 'src/.zorv-workspace': " + lead + "it names workspace 't1' of " +
                               (project / ".zorv").string() + ", whose files are in " +
                               (dir / "workspaces/t1").string());
}

}  // namespace
}  // namespace zorv
