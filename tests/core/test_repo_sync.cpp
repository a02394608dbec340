#include <gtest/gtest.h>
#include <fmt/format.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "core/foundation/fsutil.hpp"
#include "core/store/hash.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/maintenance/gc.hpp"
#include "core/repo.hpp"
#include "core/records/seal.hpp"
#include "core/store/crypto.hpp"
#include "core/repo/agents.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/sync.hpp"
#include "core/repo/sync_marks.hpp"
#include "core/store/stat_cache.hpp"
#include "core/repo/remotes.hpp"
#include "core/repo/seal_tree.hpp"
#include "core/foundation/timeutil.hpp"
#include "support/repo_fixture.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

using Files = std::map<std::string, std::string>;

// One project with its own repository.
struct Project {
  TempDir dir;
  Repository repo;
  Project() : repo(testing::init_repository(dir.path())) {}

  fs::path root() const { return dir.path(); }
  void write(const std::string& rel, std::string_view bytes) const { write_text(root() / rel, bytes); }

  std::string seal(const std::string& summary,
                   const std::optional<std::string>& spec = std::nullopt) const {
    auto s = zorv::seal(repo, {.agent = AgentIdentity{"dev", AgentType::Agent},
                               .summary = summary,
                               .spec_id = spec,
                               .status = TaskStatus::InProgress,
                               .allow_empty = true});
    EXPECT_TRUE(s) << s.error().message();
    return s ? s->seal.id : std::string();
  }
  std::optional<std::string> head() const { return *repo.read_head(); }

  // Every regular file outside .zorv, with its bytes.
  Files files() const {
    Files out;
    for (auto it = fs::recursive_directory_iterator(root()); it != fs::recursive_directory_iterator();
         ++it) {
      if (it->path().filename() == ".zorv") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file()) {
        out[fs::relative(it->path(), root()).generic_string()] = read_text(it->path());
      }
    }
    return out;
  }
};

std::string binary_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

std::size_t count_synced_files(const fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) ++n;
  }
  return n;
}

class RepoSyncTest : public ::testing::Test {
 protected:
  RepoSyncTest() {
    EXPECT_TRUE(remote_init(remote_path()));
    EXPECT_TRUE(remote_add(a.repo, "origin", remote_path().string()));
    EXPECT_TRUE(remote_add(b.repo, "origin", remote_path().string()));
  }
  fs::path remote_path() const { return remote_dir.path() / "remote"; }
  std::string remote_head() const { return read_text(remote_path() / "HEAD"); }

  TempDir remote_dir;
  Project a;
  Project b;
};

TEST_F(RepoSyncTest, RoundTripRestoresByteIdenticalFilesAndIndex) {
  a.write("README.md", "hello\n");
  a.write("src/deep/nested/main.cpp", "int main() { return 0; }\n");
  a.write("assets/blob.bin", binary_bytes(200000, 1));
  a.write("empty.txt", "");
  const std::string first = a.seal("first");

  auto pushed = zorv::push(a.repo, "origin");
  ASSERT_TRUE(pushed) << pushed.error().message();
  EXPECT_TRUE(pushed->head_updated);
  EXPECT_EQ(pushed->seals_pushed, 1u);
  EXPECT_EQ(pushed->objects_pushed, 4u + 1u);  // four distinct contents and the tree
  EXPECT_EQ(remote_head(), first);

  auto again = zorv::push(a.repo, "origin");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->head_updated);
  EXPECT_EQ(again->objects_pushed, 0u);
  EXPECT_EQ(again->seals_pushed, 0u);

  auto pulled = zorv::pull(b.repo, "origin");
  ASSERT_TRUE(pulled) << pulled.error().message();
  EXPECT_TRUE(pulled->head_updated);
  EXPECT_EQ(pulled->seals_pulled, 1u);
  EXPECT_EQ(b.head(), first);
  EXPECT_EQ(b.files(), a.files());
  EXPECT_EQ(*b.repo.load_index(), *a.repo.load_index());
  EXPECT_TRUE(b.repo.state()->changes.empty());

  // A second round: a change, a deletion and a new file arrive by
  // fast-forward.
  a.write("README.md", "hello again\n");
  fs::remove(a.root() / "src/deep/nested/main.cpp");
  a.write("docs/guide.md", "guide\n");
  const std::string second = a.seal("second");
  ASSERT_TRUE(zorv::push(a.repo, "origin"));
  pulled = zorv::pull(b.repo, "origin");
  ASSERT_TRUE(pulled) << pulled.error().message();
  EXPECT_TRUE(pulled->head_updated);
  EXPECT_EQ(b.head(), second);
  EXPECT_EQ(b.files(), a.files());
  EXPECT_FALSE(fs::exists(b.root() / "src"));
  EXPECT_TRUE(b.repo.state()->changes.empty());
  EXPECT_TRUE(verify_chain(b.repo)->valid);

  auto sync = load_sync_state(b.repo.state_dir());
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->last_pull_seal_id, second);
  EXPECT_EQ(sync->remote_head, second);
  EXPECT_TRUE(sync->last_pull_at.has_value());
  EXPECT_FALSE(sync->last_push_at.has_value());
}

TEST_F(RepoSyncTest, DivergedHistoriesAreRefusedAndHeadsStay) {
  a.write("f.txt", "base\n");
  a.seal("base");
  ASSERT_TRUE(zorv::push(a.repo, "origin"));
  ASSERT_TRUE(zorv::pull(b.repo, "origin"));

  a.write("f.txt", "from a\n");
  const std::string a_tip = a.seal("a work");
  ASSERT_TRUE(zorv::push(a.repo, "origin"));
  b.write("f.txt", "from b\n");
  const std::string b_tip = b.seal("b work");
  const Files b_files = b.files();
  const std::string b_index = read_text(b.repo.workspace_dir() / "index.json");

  auto push = zorv::push(b.repo, "origin");
  ASSERT_FALSE(push);
  EXPECT_EQ(push.error().kind(), ErrorKind::PushDiverged);
  EXPECT_EQ(push.error().message(), "push rejected: remote HEAD has diverged — pull first");
  EXPECT_EQ(remote_head(), a_tip);
  EXPECT_FALSE(fs::exists(b.repo.state_dir() / "sync.json") &&
               load_sync_state(b.repo.state_dir())->last_push_at);

  auto pull = zorv::pull(b.repo, "origin");
  ASSERT_FALSE(pull);
  EXPECT_EQ(pull.error().kind(), ErrorKind::PullDiverged);
  EXPECT_EQ(pull.error().message(), "histories diverged — use convergence to reconcile");
  EXPECT_EQ(b.head(), b_tip);
  EXPECT_EQ(b.files(), b_files);
  EXPECT_EQ(read_text(b.repo.workspace_dir() / "index.json"), b_index);
  EXPECT_EQ(remote_head(), a_tip);
}

TEST_F(RepoSyncTest, HeadDecisionsForEmptyAndAheadSides) {
  // No local HEAD against a remote HEAD: push succeeds without writing it.
  a.write("f.txt", "1\n");
  const std::string one = a.seal("one");
  ASSERT_TRUE(zorv::push(a.repo, "origin"));
  auto push = zorv::push(b.repo, "origin");
  ASSERT_TRUE(push) << push.error().message();
  EXPECT_FALSE(push->head_updated);
  EXPECT_EQ(remote_head(), one);

  // Local ahead of the remote: pull changes nothing and does not fail.
  a.write("f.txt", "2\n");
  const std::string two = a.seal("two");
  auto pull = zorv::pull(a.repo, "origin");
  ASSERT_TRUE(pull) << pull.error().message();
  EXPECT_FALSE(pull->head_updated);
  EXPECT_EQ(a.head(), two);
  EXPECT_EQ(read_text(a.root() / "f.txt"), "2\n");

  // A missing remote HEAD file reads as none.
  fs::remove(remote_path() / "HEAD");
  push = zorv::push(a.repo, "origin");
  ASSERT_TRUE(push) << push.error().message();
  EXPECT_TRUE(push->head_updated);
  EXPECT_EQ(remote_head(), two);
}

TEST_F(RepoSyncTest, PullWithUnsealedChangesRefusesAndCopiesNothing) {
  a.write("f.txt", "1\n");
  a.seal("one");
  ASSERT_TRUE(zorv::push(a.repo, "origin"));
  ASSERT_TRUE(zorv::pull(b.repo, "origin"));
  a.write("f.txt", "2\n");
  a.write("g.txt", "new\n");
  ASSERT_TRUE(!a.seal("two").empty());
  ASSERT_TRUE(zorv::push(a.repo, "origin"));

  const auto head_before = b.head();
  b.write("f.txt", "local edit\n");
  const std::size_t objects_before = count_synced_files(b.repo.state_dir() / "objects");
  const std::size_t seals_before = count_synced_files(b.repo.state_dir() / "seals");

  auto pull = zorv::pull(b.repo, "origin");
  ASSERT_FALSE(pull);
  EXPECT_EQ(pull.error().kind(), ErrorKind::Other);
  EXPECT_NE(pull.error().message().find("unsealed change"), std::string::npos)
      << pull.error().message();
  EXPECT_EQ(b.head(), head_before);
  EXPECT_EQ(read_text(b.root() / "f.txt"), "local edit\n");
  EXPECT_FALSE(fs::exists(b.root() / "g.txt"));
  EXPECT_EQ(count_synced_files(b.repo.state_dir() / "objects"), objects_before);
  EXPECT_EQ(count_synced_files(b.repo.state_dir() / "seals"), seals_before);

  // A file that already holds the incoming content, as an interrupted pull
  // leaves it, loses nothing: the rerun goes through.
  b.write("f.txt", "2\n");
  pull = zorv::pull(b.repo, "origin");
  ASSERT_TRUE(pull) << pull.error().message();
  EXPECT_EQ(b.files(), a.files());
}

// What a push left on the remote: every file's path with its inode, size and
// modification time (the lock file aside, which every push takes, and the
// files named in `also_skipped`).
std::map<std::string, std::tuple<ino_t, off_t, std::int64_t>> remote_files(
    const fs::path& remote, const std::set<std::string>& also_skipped = {}) {
  std::map<std::string, std::tuple<ino_t, off_t, std::int64_t>> out;
  for (auto it = fs::recursive_directory_iterator(remote); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), remote).generic_string();
    struct stat st {};
    if (rel == "remote.lock" || also_skipped.contains(rel) || ::lstat(it->path().c_str(), &st) != 0) continue;
    out[rel] = {st.st_ino, st.st_size, nanoseconds(st.st_mtim)};
  }
  return out;
}

// A push with nothing new copies nothing and rewrites no file of the remote,
// a spec, its head and a seal off HEAD's chain included; a pull with
// nothing new leaves the project's state as it was.
TEST_F(RepoSyncTest, NothingNewWritesNothing) {
  ASSERT_TRUE(add_spec(a.repo, Spec::with_slug("s", "task-s", "Task s", "")));
  a.write("f.txt", "base\n");
  a.seal("base");
  a.write("g.txt", "spec work\n");
  a.seal("on s", "s");
  ASSERT_TRUE(zorv::push(a.repo, "origin"));
  ASSERT_TRUE(zorv::pull(b.repo, "origin"));
  const auto before = remote_files(remote_path());
  const auto pulled_before = remote_files(b.repo.state_dir() / "objects");
  // Both projects' state too, but for the record of the last exchange and
  // the lock a pull takes.
  const std::set<std::string> bookkeeping = {"sync.json", "zorv.lock", "sync-cache"};
  const auto pushing_before = remote_files(a.repo.state_dir(), bookkeeping);
  const auto pulling_before = remote_files(b.repo.state_dir(), bookkeeping);

  auto push = zorv::push(a.repo, "origin");
  ASSERT_TRUE(push) << push.error().message();
  EXPECT_EQ(push->objects_pushed, 0u);
  EXPECT_EQ(push->seals_pushed, 0u);
  EXPECT_EQ(push->specs_pushed, 0u);
  EXPECT_FALSE(push->head_updated);
  EXPECT_EQ(remote_files(remote_path()), before);
  EXPECT_EQ(remote_files(a.repo.state_dir(), bookkeeping), pushing_before);

  auto pull = zorv::pull(b.repo, "origin");
  ASSERT_TRUE(pull) << pull.error().message();
  EXPECT_EQ(pull->objects_pulled, 0u);
  EXPECT_EQ(pull->seals_pulled, 0u);
  EXPECT_EQ(pull->specs_pulled, 0u);
  EXPECT_FALSE(pull->head_updated);
  EXPECT_EQ(remote_files(b.repo.state_dir() / "objects"), pulled_before);
  EXPECT_EQ(remote_files(b.repo.state_dir(), bookkeeping), pulling_before);
  EXPECT_EQ(remote_files(remote_path()), before);
}

// Contents whose object lands in the fan-out directory `fan`.
std::string content_in_fan(const std::string& fan) {
  for (unsigned k = 0;; ++k) {
    std::string text = "filler " + std::to_string(k) + "\n";
    if (hash_bytes(text).starts_with(fan)) return text;
  }
}

// A push with nothing new after a first one: the directories the first one
// wrote into are then compared once more (their times were still those of
// the clock tick they were taken in), and the second records them settled.
void settle(const Repository& repo) {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  auto pushed = zorv::push(repo, "origin");
  ASSERT_TRUE(pushed) << pushed.error().message();
  EXPECT_EQ(pushed->objects_pushed + pushed->seals_pushed, 0u);
}

TEST_F(RepoSyncTest, DamagedDestinationFilesAreReplaced) {
  a.write("f.txt", std::string(5000, 'x'));
  const std::string id = a.seal("one");
  ASSERT_TRUE(zorv::push(a.repo, "origin"));
  settle(a.repo);

  // A truncated object and a truncated seal under their final names, as
  // left by a copy that wrote in place and was cut off.
  const std::string content_id = hash_bytes(std::string(5000, 'x'));
  const std::string fan = content_id.substr(0, 2);
  const fs::path object = remote_path() / "objects" / fan / content_id.substr(2);
  const std::string good_object = read_text(object);
  write_text(object, good_object.substr(0, good_object.size() / 2));
  const fs::path seal_file = remote_path() / "seals" / (id + ".json");
  const std::string good_seal = read_text(seal_file);
  write_text(seal_file, good_seal.substr(0, 10));

  // A write in place leaves both directories as they were, so the next
  // push that brings something into them finds the damage: here a seal
  // and an object in the damaged object's fan-out directory.
  a.write("g.txt", content_in_fan(fan));
  a.seal("two");
  auto push = zorv::push(a.repo, "origin");
  ASSERT_TRUE(push) << push.error().message();
  EXPECT_EQ(push->objects_pushed, 3u);  // the repaired object, g.txt's and the new tree
  EXPECT_EQ(push->seals_pushed, 2u);
  EXPECT_EQ(read_text(object), good_object);
  EXPECT_EQ(read_text(seal_file), good_seal);

  // A damaged source object is not spread, by a pull (which then cannot
  // bring the work tree to a seal it lacks an object of) nor by the copy
  // on its own.
  write_text(object, "garbage");
  const fs::path pulled_object = b.repo.state_dir() / "objects" / content_id.substr(0, 2) / content_id.substr(2);
  auto pulled = zorv::pull(b.repo, "origin");
  EXPECT_FALSE(pulled);
  EXPECT_FALSE(fs::exists(pulled_object));
  EXPECT_EQ(b.head(), std::nullopt);
  auto synced = sync_objects(b.repo, remote_path() / "objects", b.repo.state_dir() / "objects");
  ASSERT_TRUE(synced);
  EXPECT_EQ(*synced, 0u);
  EXPECT_FALSE(fs::exists(pulled_object));
}

// Once a push or pull has found both sides' directories agreeing, an
// exchange with nothing new looks only at the directories, and still
// copies whatever the destination lost or the source gained since.
TEST_F(RepoSyncTest, UpToDateAnswerStaysExact) {
  a.write("f.txt", "one\n");
  const std::string first = a.seal("one");
  ASSERT_TRUE(zorv::push(a.repo, "origin"));
  settle(a.repo);
  ASSERT_TRUE(fs::is_regular_file(SyncMarks::file_in(a.repo.state_dir())));

  const std::string f_id = hash_bytes("one\n");
  const fs::path remote_object = remote_path() / "objects" / f_id.substr(0, 2) / f_id.substr(2);
  const fs::path remote_seal = remote_path() / "seals" / (first + ".json");
  const std::string good_seal = read_text(remote_seal);
  // What the shortcut saves: a file changed in place, its directory left
  // as it was, is not looked at.
  write_text(remote_seal, good_seal.substr(0, 10));
  auto push = zorv::push(a.repo, "origin");
  ASSERT_TRUE(push) << push.error().message();
  EXPECT_EQ(push->seals_pushed, 0u);
  write_text(remote_seal, good_seal);

  struct Case {
    const char* what;
    std::function<void()> change;
    std::uint64_t objects;
    std::uint64_t seals;
  };
  const std::vector<Case> cases = {
      {"an object removed at the destination", [&] { fs::remove(remote_object); }, 1, 0},
      {"a seal removed at the destination", [&] { fs::remove(remote_seal); }, 0, 1},
      {"a fan-out directory removed at the destination",
       [&] { fs::remove_all(remote_object.parent_path()); }, 1, 0},
      {"new work at the source",
       [&] {
         a.write("g.txt", "two\n");
         a.seal("two");
       },
       2, 1},
      {"the cache damaged and an object removed",
       [&] {
         write_text(SyncMarks::file_in(a.repo.state_dir()), "zorv sync cache 1\ngarbage\n");
         fs::remove(remote_object);
       },
       1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settle(a.repo);
    c.change();
    push = zorv::push(a.repo, "origin");
    ASSERT_TRUE(push) << push.error().message();
    EXPECT_EQ(push->objects_pushed, c.objects);
    EXPECT_EQ(push->seals_pushed, c.seals);
    EXPECT_TRUE(fs::is_regular_file(remote_object));
    EXPECT_EQ(read_text(remote_seal), good_seal);
  }

  // A remote made anew at the same place gets everything again.
  settle(a.repo);
  fs::remove_all(remote_path());
  ASSERT_TRUE(remote_init(remote_path()));
  push = zorv::push(a.repo, "origin");
  ASSERT_TRUE(push) << push.error().message();
  EXPECT_EQ(push->seals_pushed, 2u);
  EXPECT_EQ(count_synced_files(remote_path() / "objects"), count_synced_files(a.repo.state_dir() / "objects"));

  // The same for a pull: an object the project lost comes back.
  ASSERT_TRUE(zorv::pull(b.repo, "origin"));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  auto pull = zorv::pull(b.repo, "origin");
  ASSERT_TRUE(pull) << pull.error().message();
  EXPECT_EQ(pull->objects_pulled + pull->seals_pulled, 0u);
  const fs::path local_object = b.repo.state_dir() / "objects" / f_id.substr(0, 2) / f_id.substr(2);
  fs::remove(local_object);
  pull = zorv::pull(b.repo, "origin");
  ASSERT_TRUE(pull) << pull.error().message();
  EXPECT_EQ(pull->objects_pulled, 1u);
  EXPECT_TRUE(fs::is_regular_file(local_object));
}

// A remote on another file system (a share whose server sets its times)
// is compared file by file on every push.
TEST(RepoSyncElsewhere, RemoteOnAnotherFileSystemIsComparedEveryTime) {
  struct stat shm {};
  Project a;
  struct stat own {};
  ASSERT_EQ(::stat(a.repo.state_dir().c_str(), &own), 0);
  if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode) || shm.st_dev == own.st_dev) {
    GTEST_SKIP() << "no other file system at /dev/shm";
  }
  std::string made = "/dev/shm/zorv-sync-XXXXXX";
  ASSERT_NE(::mkdtemp(made.data()), nullptr);
  struct Removed {
    fs::path dir;
    ~Removed() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } holder{made};
  const fs::path remote = holder.dir / "remote";
  ASSERT_TRUE(remote_init(remote));
  ASSERT_TRUE(remote_add(a.repo, "origin", remote.string()));
  a.write("f.txt", "one\n");
  const std::string id = a.seal("one");
  ASSERT_TRUE(zorv::push(a.repo, "origin"));
  settle(a.repo);

  const fs::path seal_file = remote / "seals" / (id + ".json");
  const std::string good = read_text(seal_file);
  write_text(seal_file, good.substr(0, 10));
  auto push = zorv::push(a.repo, "origin");
  ASSERT_TRUE(push) << push.error().message();
  EXPECT_EQ(push->seals_pushed, 1u);
  EXPECT_EQ(read_text(seal_file), good);
}

// An object that decodes past this project's size limit is refused by
// pull the way the store refuses it, naming the limit, and nothing moves.
TEST_F(RepoSyncTest, PullNamesTheSizeLimitOfARefusedObject) {
  a.write("f.txt", std::string(5000, 'x'));
  a.seal("one");
  ASSERT_TRUE(zorv::push(a.repo, "origin"));

  auto config = GcConfig::load(b.repo.state_dir());
  ASSERT_TRUE(config) << config.error().message();
  config->storage.max_object_size_bytes = 1000;
  ASSERT_TRUE(config->save(b.repo.state_dir()));
  auto limited = Repository::open(b.root());
  ASSERT_TRUE(limited) << limited.error().message();
  const auto head_before = b.head();

  auto pulled = zorv::pull(*limited, "origin");
  ASSERT_FALSE(pulled);
  EXPECT_TRUE(pulled.error().is(ErrorKind::DecompressionBomb));
  EXPECT_EQ(pulled.error().message(), "decompression bomb: object " +
                                          hash_bytes(std::string(5000, 'x')).substr(0, 12) +
                                          " exceeds 1000 byte limit");
  EXPECT_EQ(b.head(), head_before);
  EXPECT_FALSE(fs::exists(b.root() / "f.txt"));
  EXPECT_TRUE(read_text(b.repo.state_dir() / "security/events.jsonl").find("decompression_bomb_detected") !=
              std::string::npos);
}

// Runs `exchange` in a child process and kills it once a temporary file
// shows under `watched`; false when the child finished first.
bool killed_while_staging(const std::function<bool()>& exchange, const fs::path& watched) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(exchange() ? 0 : 1);
  bool seen = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return false;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(watched, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (is_temp_file_name(it->path().filename().string())) seen = true;
    }
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return seen;
}

TEST_F(RepoSyncTest, KilledPushLeavesNoTruncatedFileAndRerunCompletes) {
  const std::string big = binary_bytes(48u << 20, 7);
  a.write("big.bin", big);
  a.write("small.txt", "small\n");
  const std::string tip = a.seal("big");

  // Killed while a copy is in flight, seen by its temporary file.
  EXPECT_TRUE(killed_while_staging([&] { return bool(zorv::push(a.repo, "origin")); }, remote_path() / "objects"))
      << "the push finished before it could be interrupted";

  // Whatever was published under a final name is whole.
  for (auto it = fs::recursive_directory_iterator(remote_path() / "objects");
       it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    const std::string name = it->path().filename().string();
    if (is_temp_file_name(name)) continue;
    const std::string oid = it->path().parent_path().filename().string() + name;
    const ObjectStore remote_store{.objects_dir = remote_path() / "objects"};
    auto content = remote_store.retrieve(oid);
    EXPECT_TRUE(content) << oid << ": " << content.error().message();
  }
  EXPECT_EQ(remote_head(), "");

  auto push = zorv::push(a.repo, "origin");
  ASSERT_TRUE(push) << push.error().message();
  EXPECT_TRUE(push->head_updated);
  auto pull = zorv::pull(b.repo, "origin");
  ASSERT_TRUE(pull) << pull.error().message();
  EXPECT_EQ(b.head(), tip);
  EXPECT_TRUE(read_text(b.root() / "big.bin") == big);
  EXPECT_EQ(read_text(b.root() / "small.txt"), "small\n");
}

TEST_F(RepoSyncTest, SpecHeadsMoveOnlyForward) {
  ASSERT_TRUE(b.repo.write_spec_head("dummy", std::string(64, 'a')));  // keeps heads/ non-empty
  a.write("f.txt", "1\n");
  const std::string s1 = a.seal("one");
  a.write("f.txt", "2\n");
  const std::string s2 = a.seal("two");
  ASSERT_TRUE(a.repo.write_spec_head("behind", s1));
  ASSERT_TRUE(a.repo.write_spec_head("ahead", s2));
  ASSERT_TRUE(zorv::push(a.repo, "origin"));
  ASSERT_TRUE(zorv::pull(b.repo, "origin"));
  EXPECT_EQ(*b.repo.read_spec_head("ahead"), s2);

  // The remote's head of "behind" is older than the local one: left alone.
  ASSERT_TRUE(b.repo.write_spec_head("behind", s2));
  // A head on a branch of its own diverges from the remote's.
  b.write("f.txt", "b side\n");
  const std::string b3 = b.seal("b three");
  a.write("f.txt", "a side\n");
  const std::string a3 = a.seal("a three");
  ASSERT_TRUE(a.repo.write_spec_head("split", a3));
  ASSERT_TRUE(b.repo.write_spec_head("split", b3));
  ASSERT_TRUE(zorv::push(a.repo, "origin"));

  auto pull = zorv::pull(b.repo, "origin");
  ASSERT_FALSE(pull);  // HEADs diverged too, but the heads were handled first
  EXPECT_EQ(*b.repo.read_spec_head("behind"), s2);
  EXPECT_EQ(*b.repo.read_spec_head("split"), b3);

  auto heads = sync_heads(b.repo, remote_path() / "heads", b.repo.workspace_dir() / "heads");
  ASSERT_TRUE(heads);
  EXPECT_EQ(*heads, 0u);
  std::vector<SpecMergeConflict> diverged;
  ASSERT_TRUE(
      sync_heads(b.repo, remote_path() / "heads", b.repo.workspace_dir() / "heads", &diverged));
  ASSERT_EQ(diverged.size(), 1u);
  EXPECT_EQ(diverged[0].spec_id, "split");
  EXPECT_EQ(diverged[0].field, "head");
  EXPECT_EQ(diverged[0].local_value, b3);
  EXPECT_EQ(diverged[0].remote_value, a3);
}

// A restore is a decision that the seals it took off the chain are not the
// workspace's work: a pull brings none of them back, as HEAD, spec head or
// in the spec's list of seals, also when the remote has built on them
// since. Restoring one of them takes it back, and the pull then moves on.
TEST_F(RepoSyncTest, SealsARestoreTookAwayStayAwayThroughPull) {
  ASSERT_TRUE(add_spec(a.repo, Spec::with_slug("s", "task-s", "Task s", "")));
  a.write("f.txt", "good\n");
  const std::string good = a.seal("good", "s");
  a.write("f.txt", "bad\n");
  const std::string bad = a.seal("bad", "s");
  ASSERT_TRUE(zorv::push(a.repo, "origin"));
  ASSERT_TRUE(zorv::pull(b.repo, "origin"));
  ASSERT_EQ(b.head(), bad);

  ASSERT_TRUE(zorv::restore(b.repo, good));
  // The remote moves on from the bad seal meanwhile.
  a.write("f.txt", "bad and more\n");
  const std::string later = a.seal("later", "s");
  ASSERT_TRUE(zorv::push(a.repo, "origin"));

  const auto kept = [&] {
    EXPECT_EQ(b.head(), good);
    EXPECT_EQ(*b.repo.read_spec_head("s"), good);
    EXPECT_EQ(b.files().at("f.txt"), "good\n");
    auto spec = b.repo.load_spec("s");
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->sealed_by, std::vector<std::string>{good});
  };
  for (int again = 0; again < 2; ++again) {
    auto pull = zorv::pull(b.repo, "origin");
    ASSERT_FALSE(pull);
    EXPECT_THAT(pull.error().message(), ::testing::HasSubstr("a restore here took away"));
    EXPECT_THAT(pull.error().message(), ::testing::HasSubstr(bad.substr(0, 12)));
    kept();
  }
  // Push is refused as diverged, as before.
  EXPECT_FALSE(zorv::push(b.repo, "origin"));

  ASSERT_TRUE(zorv::restore(b.repo, bad));
  auto pull = zorv::pull(b.repo, "origin");
  ASSERT_TRUE(pull) << pull.error().message();
  EXPECT_EQ(b.head(), later);
  EXPECT_EQ(*b.repo.read_spec_head("s"), later);
  EXPECT_EQ(b.files().at("f.txt"), "bad and more\n");
}

// A first pull into a project with no HEAD yet takes the seals of the
// pulled chain off its restored-away record and keeps every other one,
// whether the chain's first seal or its last is the one recorded.
TEST_F(RepoSyncTest, AFirstPullTakesItsChainOffTheRestoredAwayRecord) {
  a.write("f.txt", "1\n");
  const std::string s1 = a.seal("one");
  a.write("f.txt", "2\n");
  const std::string s2 = a.seal("two");
  ASSERT_TRUE(zorv::push(a.repo, "origin"));
  const std::string elsewhere(64, 'e');
  const std::vector<std::tuple<std::string, std::string>> cases = {
      {s1 + "\n" + elsewhere + "\n", elsewhere + "\n"},  // the oldest seal, and one of no chain here
      {s2 + "\n", ""},                                   // the new HEAD itself
  };
  for (const auto& [record, left] : cases) {
    Project fresh;
    ASSERT_TRUE(remote_add(fresh.repo, "origin", remote_path().string()));
    const auto file = fresh.repo.workspace_dir() / "restored-away";
    write_text(file, record);
    auto pull = zorv::pull(fresh.repo, "origin");
    ASSERT_TRUE(pull) << pull.error().message();
    EXPECT_EQ(fresh.head(), s2);
    EXPECT_EQ(read_text(file), left) << record;
  }
}

// A spec head moves forward onto seals that the same pull brings in.
TEST_F(RepoSyncTest, SpecHeadMovesOntoSealsOfTheSamePull) {
  ASSERT_TRUE(add_spec(a.repo, Spec::with_slug("s", "task-s", "Task s", "")));
  a.write("f.txt", "1\n");
  const std::string s1 = a.seal("one", "s");
  ASSERT_TRUE(zorv::push(a.repo, "origin"));
  ASSERT_TRUE(zorv::pull(b.repo, "origin"));
  ASSERT_EQ(*b.repo.read_spec_head("s"), s1);

  a.write("f.txt", "2\n");
  a.seal("two", "s");
  a.write("f.txt", "3\n");
  const std::string s3 = a.seal("three", "s");
  ASSERT_TRUE(zorv::push(a.repo, "origin"));
  auto pull = zorv::pull(b.repo, "origin");
  ASSERT_TRUE(pull) << pull.error().message();
  EXPECT_EQ(pull->seals_pulled, 2u);
  EXPECT_TRUE(pull->spec_conflicts.empty());
  EXPECT_EQ(*b.repo.read_spec_head("s"), s3);
  EXPECT_EQ(b.head(), s3);
}

// The last seal a spec lists is its work when its branch is merged: a
// remote's record may add the spec's own seals, never another spec's or
// one that is nowhere, which would make a merge drop the spec's work.
TEST_F(RepoSyncTest, PulledSpecsListOnlyTheirOwnSeals) {
  for (const char* id : {"s", "t"}) {
    ASSERT_TRUE(add_spec(a.repo, Spec::with_slug(id, id, std::string("Task ") + id, "")));
  }
  a.write("g.txt", "1\n");
  const std::string t1 = a.seal("other", "t");
  a.write("f.txt", "1\n");
  const std::string s1 = a.seal("one", "s");
  ASSERT_TRUE(zorv::push(a.repo, "origin"));
  ASSERT_TRUE(zorv::pull(b.repo, "origin"));
  a.write("f.txt", "2\n");
  const std::string s2 = a.seal("two", "s");
  auto pushed = zorv::push(a.repo, "origin");
  ASSERT_TRUE(pushed) << pushed.error().message();

  // What b already has and a seal of s it lacks come in; t's seal and an id
  // of no seal, added to the remote's record of s and to a new spec, stay out.
  const std::string nowhere(64, 'e');
  auto remote_s = Spec::parse(read_text(remote_path() / "specs/s.json"));
  ASSERT_TRUE(remote_s);
  remote_s->sealed_by.push_back(t1);
  remote_s->sealed_by.push_back(nowhere);
  write_text(remote_path() / "specs/s.json", *json::checked_dump_pretty(to_json(*remote_s)));
  Spec planted = Spec::with_slug("u", "u", "Task u", "");
  planted.sealed_by = {t1, nowhere};
  write_text(remote_path() / "specs/u.json", *json::checked_dump_pretty(to_json(planted)));

  auto pull = zorv::pull(b.repo, "origin");
  ASSERT_TRUE(pull) << pull.error().message();
  EXPECT_EQ(b.repo.load_spec("s")->sealed_by, (std::vector<std::string>{s1, s2}));
  EXPECT_TRUE(b.repo.load_spec("u")->sealed_by.empty());
  std::size_t named = 0;
  for (const std::string& w : pull->warnings) {
    if (w.find("name no seal of spec") != std::string::npos) ++named;
  }
  EXPECT_EQ(named, 2u);
}

// The oldest spec's genesis tree is the base of a seal-tree convergence. A
// remote that could name it (a side's sealed version, say) would make the
// other side's change look like the only one, and the merge drop the first
// side's work while reporting clean. A pulled genesis stays only when a seal
// whose author checks here had that tree when the spec was created, and a
// pulled creation time does not date a local spec back before its genesis.
TEST_F(RepoSyncTest, PulledGenesisTreesMustBeRealEarlierStates) {
  b.write("f.txt", "1\n2\n3\n4\n5\n6\n7\n");
  const std::string start = b.seal("start");
  const std::string start_tree = b.repo.load_seal(start)->tree;
  ASSERT_TRUE(add_spec(b.repo, Spec::with_slug("x", "x", "Task x", "")));
  ASSERT_TRUE(add_spec(b.repo, Spec::with_slug("y", "y", "Task y", "")));
  b.write("f.txt", "one\n2\n3\n4\n5\n6\n7\n");
  const std::string x_tree = b.repo.load_seal(b.seal("x's work", "x"))->tree;
  b.write("f.txt", "1\n2\n3\n4\n5\n6\nseven\n");
  b.seal("y's work", "y");
  const Timestamp early = b.repo.load_spec("x")->created_at - std::chrono::hours(1);
  // A spec made after y's work, its genesis holding that work: dated back
  // before x and y, its genesis would be the base.
  ASSERT_TRUE(add_spec(b.repo, Spec::with_slug("later", "later", "Task later", "")));
  const Spec later = *b.repo.load_spec("later");
  Spec backdated = later;
  backdated.created_at = early;
  write_text(remote_path() / "specs/later.json", *json::checked_dump_pretty(to_json(backdated)));

  // A local spec without a genesis, which a remote record may fill.
  Spec bare = Spec::with_slug("q", "q", "Task q", "");
  write_text(b.repo.state_dir() / "specs/q.json", *json::checked_dump_pretty(to_json(bare)));
  // A seal nobody here can tie to its author, dated before the specs, of
  // x's version with one file more.
  const ObjectStore remote_store{.objects_dir = remote_path() / "objects"};
  Index planted = *parse_tree(*b.repo.objects().retrieve(x_tree));
  planted.upsert("planted.txt", *remote_store.store("p"), 1);
  const std::string planted_tree = *remote_store.store(tree_json(planted));
  Seal unsigned_seal = Seal::create(std::nullopt, planted_tree, AgentIdentity{"mallory", AgentType::Agent},
                                    std::nullopt, TaskStatus::Complete, {}, {}, "planted", {}, std::nullopt);
  unsigned_seal.timestamp = early - std::chrono::hours(1);
  unsigned_seal.secure(nullptr);
  write_text(remote_path() / "seals" / (unsigned_seal.id + ".json"), unsigned_seal.to_pretty_json());

  const std::string empty_tree = hash_bytes(tree_json(Index{}));
  struct Case {
    const char* id;
    std::string genesis;
    Timestamp created;
    bool kept;
  };
  const Case cases[] = {
      {"z", x_tree, early, false},            // a side's version, sealed after the spec's claimed creation
      {"q", x_tree, early, false},            // the same, filling a local record's gap
      {"w", planted_tree, now_utc(), false},  // only an unsigned seal says so
      {"v", start_tree, now_utc(), true},     // a state sealed before the spec was created
      {"e", empty_tree, early, true},         // the empty project
  };
  for (const Case& c : cases) {
    Spec remote = Spec::with_slug(c.id, c.id, std::string("Task ") + c.id, "");
    remote.created_at = c.created;
    remote.genesis_tree = c.genesis;
    write_text(remote_path() / "specs" / (std::string(c.id) + ".json"),
               *json::checked_dump_pretty(to_json(remote)));
  }

  auto pull = zorv::pull(b.repo, "origin");
  ASSERT_TRUE(pull) << pull.error().message();
  std::size_t named = 0;
  for (const std::string& w : pull->warnings) {
    if (w.find("left out its genesis_tree") != std::string::npos) ++named;
  }
  EXPECT_EQ(named, 3u);
  EXPECT_EQ(b.repo.load_spec("later")->created_at, later.created_at);
  EXPECT_EQ(b.repo.load_spec("later")->genesis_tree, later.genesis_tree);
  for (const Case& c : cases) {
    const auto stored = b.repo.load_spec(c.id);
    ASSERT_TRUE(stored) << c.id;
    EXPECT_EQ(stored->genesis_tree, c.kept ? std::optional(c.genesis) : std::nullopt) << c.id;
  }
  EXPECT_EQ(b.repo.load_spec("q")->created_at, early);

  // The forged specs are the oldest, yet the base stays x's genesis: both
  // changes survive the merge.
  auto report = converge_from_seal_trees(b.repo, {"x", "y", "z", "q", "w", "later"},
                                         ConvergenceStrategy::Escalate);
  ASSERT_TRUE(report) << report.error().message();
  ASSERT_EQ(report->shadow_results.size(), 1u);
  EXPECT_TRUE(report->is_clean);
  EXPECT_EQ(*b.repo.objects().retrieve(report->shadow_results[0].second), "one\n2\n3\n4\n5\n6\nseven\n");
}

TEST_F(RepoSyncTest, ForeignTreePathsAndHeadsAreCheckedBeforeWriting) {
  // A remote seal whose tree reaches out of the project.
  const ObjectStore remote_store{.objects_dir = remote_path() / "objects"};
  Index evil;
  evil.upsert("../escaped.txt", *remote_store.store("pwned"), 5);
  const std::string tree = *remote_store.store(tree_json(evil));
  Seal seal = Seal::create(std::nullopt, tree, AgentIdentity{"mallory", AgentType::Agent},
                           std::nullopt, TaskStatus::Complete, {}, {}, "evil", {}, std::nullopt);
  seal.secure(nullptr);
  write_text(remote_path() / "seals" / (seal.id + ".json"), seal.to_pretty_json());
  write_text(remote_path() / "HEAD", seal.id);

  auto pull = zorv::pull(b.repo, "origin");
  ASSERT_FALSE(pull);
  EXPECT_EQ(pull.error().kind(), ErrorKind::PathTraversal);
  EXPECT_FALSE(fs::exists(b.root().parent_path() / "escaped.txt"));
  EXPECT_EQ(count_synced_files(b.repo.state_dir() / "seals"), 0u);
  EXPECT_EQ(b.head(), std::nullopt);

  // A HEAD that is not a seal id is never written into the project.
  write_text(remote_path() / "HEAD", "../../outside");
  pull = zorv::pull(b.repo, "origin");
  ASSERT_FALSE(pull);
  EXPECT_EQ(pull.error().kind(), ErrorKind::InvalidInput);
}

// What a failed or interrupted pull may leave in a project: every object
// and seal under its final name is whole and what its name says, nothing
// half-made lies about, and HEAD names a seal the project holds, if any.
void expect_consistent(const Repository& repo) {
  const fs::path state = repo.state_dir();
  for (auto it = fs::recursive_directory_iterator(state); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    EXPECT_FALSE(is_temp_file_name(name)) << it->path();
    EXPECT_FALSE(it->is_symlink()) << it->path();
  }
  for (const auto& fan : fs::directory_iterator(state / "objects")) {
    for (const auto& file : fs::directory_iterator(fan.path())) {
      const std::string id = fan.path().filename().string() + file.path().filename().string();
      auto content = repo.objects().retrieve(id);
      EXPECT_TRUE(content) << id << ": " << content.error().message();
    }
  }
  for (const auto& file : fs::directory_iterator(state / "seals")) {
    auto seal = Seal::parse(read_text(file.path()));
    ASSERT_TRUE(seal) << file.path();
    EXPECT_EQ(seal->id + ".json", file.path().filename().string());
  }
  if (auto head = *repo.read_head()) {
    EXPECT_TRUE(repo.load_seal(*head)) << *head;
  }
}

// A remote crafted to pass off something else, each into a project that
// never pulled before (whose seals arrive as one directory): the pull is
// refused, nothing it refused is taken in, a link is never followed, and
// the project is left consistent with HEAD unmoved.
TEST_F(RepoSyncTest, CraftedRemoteIsRefusedByAFirstPull) {
  a.write("f.txt", std::string(5000, 'x'));
  a.write("g.txt", "g\n");
  a.seal("base");
  a.write("f.txt", std::string(6000, 'y'));
  const std::string tip = a.seal("tip");
  const std::string f_id = hash_bytes(std::string(6000, 'y'));
  const fs::path f_rel = fs::path(f_id.substr(0, 2)) / f_id.substr(2);
  TempDir outside;
  const auto relink = [&](const fs::path& path) {
    const fs::path copy = outside.path() / path.filename();
    fs::copy(path, copy, fs::copy_options::recursive);
    fs::remove_all(path);
    fs::create_symlink(copy, path);
  };
  struct Case {
    std::string name;
    std::function<void(const fs::path& remote)> craft;
    std::string says;    // in the error
    bool nothing_taken;  // not a single object or seal comes in
    bool object_refused = false;  // the crafted object stays out
  };
  const std::vector<Case> cases = {
      {"object not matching its id",
       [&](const fs::path& r) { write_text(r / "objects" / f_rel, std::string(1, '\0') + "other"); },
       f_id.substr(0, 12), false, true},
      {"truncated object",
       [&](const fs::path& r) {
         const std::string bytes = read_text(r / "objects" / f_rel);
         write_text(r / "objects" / f_rel, bytes.substr(0, bytes.size() / 2));
       },
       f_id.substr(0, 12), false, true},
      {"object replaced by a link", [&](const fs::path& r) { relink(r / "objects" / f_rel); },
       f_id.substr(0, 12), false, true},
      {"fan-out directory replaced by a link",
       [&](const fs::path& r) { relink(r / "objects" / f_id.substr(0, 2)); }, f_id.substr(0, 12), false, true},
      {"seal altered after sealing",
       [&](const fs::path& r) {
         const fs::path file = r / "seals" / (tip + ".json");
         std::string text = read_text(file);
         write_text(file, text.replace(text.find("\"tip\""), 5, "\"pit\""));
       },
       "was altered after it was sealed", true},
      {"truncated seal",
       [&](const fs::path& r) { write_text(r / "seals" / (tip + ".json"), read_text(r / "seals" / (tip + ".json")).substr(0, 40)); },
       tip.substr(0, 12), false},
      {"seal replaced by a link", [&](const fs::path& r) { relink(r / "seals" / (tip + ".json")); },
       tip.substr(0, 12), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir place;
    const fs::path remote = place.path() / "remote";
    ASSERT_TRUE(remote_init(remote));
    ASSERT_TRUE(remote_add(a.repo, "crafted", remote.string()));
    ASSERT_TRUE(zorv::push(a.repo, "crafted"));
    ASSERT_TRUE(remote_remove(a.repo, "crafted"));
    c.craft(remote);

    Project fresh;
    ASSERT_TRUE(remote_add(fresh.repo, "origin", remote.string()));
    auto pulled = zorv::pull(fresh.repo, "origin");
    ASSERT_FALSE(pulled);
    EXPECT_NE(pulled.error().message().find(c.says), std::string::npos) << pulled.error().message();
    EXPECT_EQ(fresh.head(), std::nullopt);
    EXPECT_FALSE(fs::exists(fresh.root() / "f.txt"));
    if (c.object_refused) {
      EXPECT_FALSE(fs::exists(fresh.repo.state_dir() / "objects" / f_rel));
    }
    expect_consistent(fresh.repo);
    if (c.nothing_taken) {
      EXPECT_EQ(count_synced_files(fresh.repo.state_dir() / "seals"), 0u);
      EXPECT_EQ(count_synced_files(fresh.repo.state_dir() / "objects"), 0u);
    }
  }
}

// The seals are checked on several threads: one whose signature does not
// hold refuses the whole pull wherever it falls among the others, and
// nothing of the pull is kept.
TEST_F(RepoSyncTest, ABadSignatureAnywhereRefusesTheWholePull) {
  ASSERT_TRUE(register_agent(a.repo, "dev", "test", TrustLevel::Standard, {}));
  std::vector<std::string> ids;
  for (int k = 0; k < 40; ++k) {
    a.write("f.txt", fmt::format("{}\n", k));
    ids.push_back(a.seal(fmt::format("s{}", k)));
  }
  ASSERT_TRUE(zorv::push(a.repo, "origin"));
  const std::string agent_record = read_text(a.repo.state_dir() / "agents" / "dev.json");
  for (std::size_t at : {std::size_t{0}, std::size_t{17}, ids.size() - 1}) {
    SCOPED_TRACE(at);
    // A copy of one seal carrying another seal's signature, under its own id.
    TempDir place;
    const fs::path remote = place.path() / "remote";
    fs::copy(remote_path(), remote, fs::copy_options::recursive);
    Seal forged = *a.repo.load_seal(ids[at]);
    forged.summary += " (copy)";
    forged.content_hash = blake3_hex(canonical_bytes(forged));
    forged.chain_hash = compute_chain_hash(forged.parent_seal_hash, *forged.content_hash);
    forged.signature = a.repo.load_seal(ids[(at + 1) % ids.size()])->signature;
    forged.id = forged.compute_id();
    ASSERT_TRUE(Repository::save_seal(remote, forged));

    // A clone that trusts what `a` registered: it shares a's keys.
    Project fresh;
    fs::remove_all(fresh.repo.state_dir() / "keys");
    fs::copy(a.repo.state_dir() / "keys", fresh.repo.state_dir() / "keys", fs::copy_options::recursive);
    write_text(fresh.repo.state_dir() / "agents" / "dev.json", agent_record);
    ASSERT_TRUE(remote_add(fresh.repo, "origin", remote.string()));
    auto pulled = zorv::pull(fresh.repo, "origin");
    ASSERT_FALSE(pulled);
    EXPECT_NE(pulled.error().message().find("pull refused: remote seal " + forged.id.substr(0, 12) +
                                            " names agent 'dev', who is registered here"),
              std::string::npos)
        << pulled.error().message();
    EXPECT_EQ(fresh.head(), std::nullopt);
    EXPECT_EQ(count_synced_files(fresh.repo.state_dir() / "seals"), 0u);
    EXPECT_EQ(count_synced_files(fresh.repo.state_dir() / "objects"), 0u);
    // Without the forged copy the same remote pulls whole.
    fs::remove(remote / "seals" / (forged.id + ".json"));
    auto again = zorv::pull(fresh.repo, "origin");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(fresh.head(), ids.back());
    EXPECT_TRUE(again->unverified_seals.empty());
  }
}

// A pull killed while it copies leaves a consistent project, and the next
// pull completes it.
TEST_F(RepoSyncTest, KilledFirstPullLeavesAConsistentProjectAndRerunCompletes) {
  const std::string big = binary_bytes(48u << 20, 11);
  a.write("big.bin", big);
  for (int i = 0; i < 40; ++i) {
    a.write("small.txt", std::to_string(i));
    a.seal("step " + std::to_string(i));
  }
  const std::string tip = a.seal("tip");
  ASSERT_TRUE(zorv::push(a.repo, "origin"));

  // Killed while something is staged: a temporary object file or the seals
  // still gathered beside their directory.
  EXPECT_TRUE(killed_while_staging([&] { return bool(zorv::pull(b.repo, "origin")); }, b.repo.state_dir()))
      << "the pull finished before it could be interrupted";

  // Leftovers of the killed run aside, all that is there is whole.
  EXPECT_EQ(b.head(), std::nullopt);
  EXPECT_FALSE(fs::exists(b.root() / "big.bin"));
  for (const auto& fan : fs::directory_iterator(b.repo.state_dir() / "objects")) {
    for (const auto& file : fs::directory_iterator(fan.path())) {
      if (is_temp_file_name(file.path().filename().string())) continue;
      const std::string id = fan.path().filename().string() + file.path().filename().string();
      EXPECT_TRUE(b.repo.objects().retrieve(id)) << id;
    }
  }
  for (const auto& file : fs::directory_iterator(b.repo.state_dir() / "seals")) {
    EXPECT_TRUE(Seal::parse(read_text(file.path()))) << file.path();
  }

  auto pulled = zorv::pull(b.repo, "origin");
  ASSERT_TRUE(pulled) << pulled.error().message();
  EXPECT_EQ(b.head(), tip);
  EXPECT_TRUE(read_text(b.root() / "big.bin") == big);
  EXPECT_EQ(b.files(), a.files());
  EXPECT_TRUE(verify_chain(b.repo)->valid);
  // What the killed run left beside the seals is gone with the rerun.
  for (const auto& entry : fs::directory_iterator(b.repo.state_dir())) {
    EXPECT_FALSE(is_temp_file_name(entry.path().filename().string())) << entry.path();
  }
}

TEST_F(RepoSyncTest, LockAndRemoteErrors) {
  EXPECT_EQ(zorv::push(a.repo, "nope").error().kind(), ErrorKind::RemoteNotFound);
  EXPECT_EQ(zorv::pull(a.repo, "nope").error().kind(), ErrorKind::RemoteNotFound);
  ASSERT_TRUE(remote_add(a.repo, "bad", (remote_dir.path() / "missing").string()));
  EXPECT_EQ(zorv::push(a.repo, "bad").error().kind(), ErrorKind::InvalidRemote);
  EXPECT_EQ(remote_status(a.repo, "bad").error().kind(), ErrorKind::InvalidRemote);

  // A lock file that cannot be opened is an I/O failure, not a timeout.
  fs::create_directory(remote_path() / "remote.lock");
  const auto started = std::chrono::steady_clock::now();
  auto push = zorv::push(a.repo, "origin");
  ASSERT_FALSE(push);
  EXPECT_EQ(push.error().kind(), ErrorKind::Io) << push.error().message();
  EXPECT_EQ(zorv::pull(b.repo, "origin").error().kind(), ErrorKind::Io);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(count_synced_files(remote_path() / "objects"), 0u);
}

TEST_F(RepoSyncTest, RemoteStatusCountsBothSides) {
  for (int i = 0; i < 3; ++i) {
    a.write("f.txt", std::to_string(i));
    a.seal("s" + std::to_string(i));
  }
  auto status = remote_status(a.repo, "origin");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->ahead, 3u);
  EXPECT_EQ(status->behind, 0u);
  EXPECT_EQ(status->remote_head, std::nullopt);
  EXPECT_EQ(status->path, remote_path().string());

  ASSERT_TRUE(zorv::push(a.repo, "origin"));
  auto fresh = remote_status(b.repo, "origin");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->ahead, 0u);
  EXPECT_EQ(fresh->behind, 3u);
  EXPECT_EQ(fresh->local_head, std::nullopt);

  ASSERT_TRUE(zorv::pull(b.repo, "origin"));
  a.write("f.txt", "x");
  a.seal("x");
  a.write("f.txt", "y");
  a.seal("y");
  EXPECT_EQ(remote_status(a.repo, "origin")->ahead, 2u);
  ASSERT_TRUE(zorv::push(a.repo, "origin"));
  status = remote_status(b.repo, "origin");
  EXPECT_EQ(status->ahead, 0u);
  EXPECT_EQ(status->behind, 2u);

  // Diverged: each side counts only the seals the other lacks, down to the
  // shared history.
  b.write("f.txt", "b");
  b.seal("b");
  status = remote_status(b.repo, "origin");
  EXPECT_EQ(status->ahead, 1u);
  EXPECT_EQ(status->behind, 2u);
  EXPECT_EQ(count_remote_seals_between(remote_path(), *status->remote_head, *status->local_head),
            5u);
}

}  // namespace
}  // namespace zorv
