#pragma once
// Shared by the benchmark programs: argument parsing, a generated tree of
// mixed files, and running git beside zorv on the same tree.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/text.hpp"

namespace zorv::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a git command line in `dir` with only the directory as home and no
// system or user configuration, output discarded; true on exit status 0.
inline bool run_git(const fs::path& dir, const std::string& command_line) {
  const std::string cmd = fmt::format(
      "cd {} && HOME={} GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null {} >/dev/null 2>&1",
      text::shell_quote(dir.string()), text::shell_quote(dir.string()), command_line);
  const int rc = std::system(cmd.c_str());
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// A git repository beside zorv's state in `dir`, as a user keeps one: zorv's
// state directory left out, and no automatic gc, which would otherwise start
// repacking in the background after a large commit and slow every run timed
// after it.
inline bool init_git(const fs::path& dir) {
  if (!run_git(dir, "git init -q && git config gc.auto 0 && git config maintenance.auto false")) {
    return false;
  }
  return zorv::write_file(dir / ".git" / "info" / "exclude", ".zorv/\n").has_value();
}

// One run of a child process: its time, its CPU time (user and system),
// its peak memory (ru_maxrss) and its exit status (-1 when it was killed).
struct ChildRun {
  double seconds = -1.0;
  double cpu_seconds = 0.0;
  long peak_kib = 0;
  int exit_code = -1;
  long minor_faults = 0;
};

inline ChildRun wait_child(pid_t pid, Clock::time_point started) {
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) < 0) return {};
  const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  ChildRun run{seconds_since(started), secs(usage.ru_utime) + secs(usage.ru_stime), usage.ru_maxrss, -1,
               usage.ru_minflt};
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

// Runs `git merge-file -p left base right`, its output discarded; the exit
// status is the number of conflicts. A negative time when git cannot run.
inline ChildRun git_merge_file(const fs::path& left, const fs::path& base, const fs::path& right) {
  std::vector<std::string> args = {"git", "merge-file", "-p", left.string(), base.string(), right.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto started = Clock::now();
  const int rc = posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {};
  ChildRun run = wait_child(pid, started);
  // 127 or more means it did not run.
  if (run.exit_code < 0 || run.exit_code >= 127) return {};
  return run;
}

// A private home for the zorv program, removed when the benchmark ends.
inline const fs::path& bench_home() {
  static const fs::path home = [] {
    fs::path p = fs::temp_directory_path() / fmt::format("zorv-bench-home-{}", ::getpid());
    std::error_code ec;
    fs::create_directories(p, ec);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(bench_home(), ignored);
    });
    return p;
  }();
  return home;
}

// The zorv program the benchmarks run: the one built beside them, or the
// one ZORV_BENCH_PROGRAM names (to time another build on the same data).
inline std::string zorv_program() {
  const char* other = std::getenv("ZORV_BENCH_PROGRAM");
  return other && *other ? std::string(other) : std::string(ZORV_PROGRAM);
}

// Runs the zorv program in `dir` with `args` (already quoted for the
// shell), a private home and no agent identity, output discarded; its exit
// status, or -1 when it did not exit.
inline int zorv_status(const fs::path& dir, const std::string& args) {
  const std::string cmd = fmt::format(
      "cd {} && env -u ZORV_AGENT_ID -u CLAUDE_CODE_SESSION_ID -u CLAUDE_SESSION_ID "
      "-u ANTHROPIC_SESSION_ID -u CLAUDECODE -u CODEX_SESSION -u CODEX_SESSION_ID -u ZORV_FORMAT "
      "HOME={} {} {} >/dev/null 2>&1",
      text::shell_quote(dir.string()), text::shell_quote(bench_home().string()),
      text::shell_quote(zorv_program()), args);
  const int rc = std::system(cmd.c_str());
  return rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// zorv_status, true on exit status 0.
inline bool run_zorv(const fs::path& dir, const std::string& args) {
  return zorv_status(dir, args) == 0;
}

// One row of a zorv-beside-git table: both times (- for none) and their
// ratio.
inline void print_row(const std::string& label, double zorv_secs, double git_secs) {
  const auto cell = [](double secs) {
    return secs < 0 ? std::string("-") : fmt::format("{:.3f} s", secs);
  };
  const std::string ratio =
      zorv_secs > 0 && git_secs > 0 ? fmt::format("{:.2f}x", zorv_secs / git_secs) : "";
  fmt::print("  {:<40} {:>10} {:>10} {:>8}\n", label, cell(zorv_secs), cell(git_secs), ratio);
}

// The best of `runs` timings of `step`, or -1 when a run fails.
template <class Step>
double best_of(int runs, Step step) {
  double best = 1e300;
  for (int k = 0; k < runs; ++k) {
    const auto t = Clock::now();
    if (!step()) return -1;
    best = std::min(best, seconds_since(t));
  }
  return best;
}

// The time of one run of `step`, or -1 when it fails.
template <class Step>
double timed(Step step) {
  const auto t = Clock::now();
  if (!step()) return -1;
  return seconds_since(t);
}

// The best of several timings; a failed run (-1) makes the figure -1.
struct BestTime {
  double best = -1;
  bool failed = false;
  void add(double secs) {
    if (secs < 0) {
      failed = true;
    } else if (best < 0 || secs < best) {
      best = secs;
    }
  }
  double value() const { return failed ? -1 : best; }
};

struct Options {
  std::size_t files = 20000;
  double total_mib = 200;
};

inline bool parse_args(int argc, char** argv, Options& o) {
  if (argc > 3) return false;
  try {
    if (argc > 1) o.files = std::stoul(argv[1]);
    if (argc > 2) o.total_mib = std::stod(argv[2]);
  } catch (...) {
    return false;
  }
  return o.files > 0 && o.total_mib >= 0;
}

// Log-uniform sizes (many small files, a few large ones) scaled to the total.
inline std::vector<std::size_t> file_sizes(std::size_t count, std::uint64_t total_bytes,
                                           std::mt19937_64& rng) {
  std::uniform_real_distribution<double> exponent(std::log(64.0), std::log(2.0 * 1024 * 1024));
  std::vector<double> raw(count);
  double sum = 0;
  for (double& r : raw) {
    r = std::exp(exponent(rng));
    sum += r;
  }
  std::vector<std::size_t> sizes(count);
  for (std::size_t k = 0; k < count; ++k) {
    sizes[k] = static_cast<std::size_t>(raw[k] / sum * static_cast<double>(total_bytes));
  }
  return sizes;
}

// Nested layout: up to 20 top-level directories, 10 subdirectories each,
// some files at the top of each level too.
inline std::string file_path(std::size_t k) {
  const std::size_t top = k % 20;
  const std::size_t sub = (k / 20) % 11;
  if (sub == 10) return fmt::format("pkg{:02}/file{}.txt", top, k);
  return fmt::format("pkg{:02}/mod{:02}/deep/file{}.txt", top, sub, k);
}

// Writes the tree under `dir`: slices of one printable random pool, each file
// with its own first line so no two files share content. Fills the relative
// paths and the bytes written; false (after printing why) on failure.
inline bool generate_tree(const fs::path& dir, const Options& opt, std::mt19937_64& rng,
                          std::vector<std::string>& paths, std::uint64_t& written) {
  const std::uint64_t total_bytes = static_cast<std::uint64_t>(opt.total_mib * 1024 * 1024);
  std::string pool(4 * 1024 * 1024, '\0');
  for (char& c : pool) c = static_cast<char>(' ' + rng() % 95);
  for (std::size_t k = 0; k < pool.size(); k += 64 + rng() % 64) pool[k] = '\n';
  const std::vector<std::size_t> sizes = file_sizes(opt.files, total_bytes, rng);
  paths.clear();
  paths.reserve(opt.files);
  written = 0;
  for (std::size_t k = 0; k < opt.files; ++k) {
    const std::string rel = file_path(k);
    const fs::path p = dir / rel;
    if (auto r = zorv::create_dirs(p.parent_path()); !r) {
      fmt::print(stderr, "error: {}\n", r.error().message());
      return false;
    }
    std::string content = fmt::format("file {}\n", k);
    const std::size_t size = std::min(sizes[k], pool.size());
    const std::size_t offset = rng() % (pool.size() - size + 1);
    content.append(pool, offset, size);
    if (auto r = zorv::write_file(p, content); !r) {
      fmt::print(stderr, "error: {}\n", r.error().message());
      return false;
    }
    written += content.size();
    paths.push_back(rel);
  }
  return true;
}

// Removes a benchmark's temporary directory and passes `rc` on;
// ZORV_BENCH_KEEP=1 leaves the directory for profiling by hand.
inline int remove_temp_dir(const fs::path& dir, int rc) {
  if (const char* keep = std::getenv("ZORV_BENCH_KEEP"); keep != nullptr && *keep == '1') {
    fmt::print("directory kept at {}\n", dir.string());
    return rc;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}

// Runs `run(opt, dir)` in a fresh temporary directory that is removed after.
template <class Run>
int with_temp_dir(int argc, char** argv, const char* name, Run run) {
  Options opt;
  if (!parse_args(argc, argv, opt)) {
    fmt::print(stderr, "usage: {} [file_count [total_mib]]\n", argc > 0 ? argv[0] : name);
    return 2;
  }
  std::string tmpl = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;
  int rc = 1;
  try {
    rc = run(opt, dir);
  } catch (const std::exception& e) {
    fmt::print(stderr, "error: {}\n", e.what());
  }
  return remove_temp_dir(dir, rc);
}

}  // namespace zorv::bench
