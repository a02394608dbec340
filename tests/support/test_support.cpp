/*
 * Gives tests their directories, file contents, shell and git commands, and control over file
 * times. The git helpers assemble shell command text, with directories in single quotes and
 * run_git's arguments pasted in as they are, so callers do their own quoting there.
 * IsolatedGitHome changes the environment of the test process itself, which commands started later
 * inherit.
 */
#include "support/test_support.hpp"

#include "core/store/stat_cache.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace zorv::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zorv-test-XXXXXX").string();
  // mkdtemp replaces the X's inside the string's own buffer, so afterwards `tmpl` holds the real
  // name.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away its own rights to the directory; they are needed to empty it.
  // Errors go to `ec` because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void write_text(const std::filesystem::path& path, std::string_view content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void apply_edits(const std::filesystem::path& dir, const Edits& edits) {
  for (const auto& [path, text] : edits) {
    if (text) {
      write_text(dir / path, *text);
    } else {
      // Removing a file that is already absent is no error here.
      std::filesystem::remove(dir / path);
    }
  }
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::map<std::string, std::string> files_below(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    // For a directory with such a name, this also keeps the walk from entering it.
    if (name == "version.toml" || name.ends_with(".lock") || name.ends_with("-cache")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[fs::relative(it->path(), dir).generic_string()] = read_text(it->path());
  }
  return out;
}

std::string run_capture(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

void IsolatedGitHome::SetUp() {
  // Toolchains the tests call (rustup's rustc) are found through the home
  // directory; keep them where they are.
  if (const char* real = getenv("HOME"); real != nullptr && *real != '\0') {
    const std::string home = real;
    // The final 0 keeps a value that is already set. Both must be derived before HOME is replaced
    // below: /home/x gives /home/x/.rustup.
    setenv("RUSTUP_HOME", (home + "/.rustup").c_str(), 0);
    setenv("CARGO_HOME", (home + "/.cargo").c_str(), 0);
  }
  setenv("HOME", home_.path().c_str(), 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  setenv("XDG_CONFIG_HOME", home_.path().c_str(), 1);
  for (const char* v :
       {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY", "GIT_CEILING_DIRECTORIES"}) {
    // Inherited, these would point git at another repository than the one in its working
    // directory.
    unsetenv(v);
  }
}

std::string run_git(const std::filesystem::path& dir, const std::filesystem::path& home,
                    const std::string& args, int* status) {
  // The export lasts for the whole chain, so "add -A && git commit" runs both commands under the
  // same HOME; only the last one's standard error is joined.
  return run_capture("cd '" + dir.string() + "' && export GIT_CONFIG_NOSYSTEM=1 HOME='" +
                         home.string() + "' && git " + args + " 2>&1",
                     status);
}

bool make_git_project(const std::filesystem::path& dir) {
  const std::string q = "'" + dir.string() + "'";
  const std::string git = "GIT_CONFIG_NOSYSTEM=1 HOME=" + q + " git -C " + q +
                          " -c user.name=Tester -c user.email=tester@example.com -c init.defaultBranch=main ";
  // --allow-empty lets a directory without files get its commit too.
  return std::system((git + "init -q").c_str()) == 0 && std::system((git + "add -A").c_str()) == 0 &&
         std::system((git + "commit -q --allow-empty -m initial").c_str()) == 0;
}

pid_t dead_pid() {
  // An ended child keeps its id as a zombie until waited for, so the id is free only after
  // waitpid.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

void wait_for_file_clock_tick() {
  // The fine clock's now: no file time handed out so far (some kernels hand
  // out fine-grained ones) is above it.
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  // The loop needs a strictly later time: at an equal reading, a new file could still share an old
  // one's stamp.
  const std::int64_t now = nanoseconds(t);
  while (file_clock_now_ns() <= now) std::this_thread::sleep_for(std::chrono::microseconds(250));
}

}  // namespace zorv::testing
