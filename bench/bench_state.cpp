// Times the working-state comparison on a generated tree and, on the same
// tree, `git status --porcelain` and `git add -A`.
//
//   zorv_bench_state [file_count [total_mib]]     (defaults 20000 and 200)

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/fsutil.hpp"
#include "core/hash.hpp"
#include "core/ignore.hpp"
#include "core/index.hpp"
#include "core/state.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// Runs git in `dir` with the user's and the system's configuration out of
// the way, output discarded; true on exit status 0.
bool run_git(const fs::path& dir, const std::string& args) {
  const std::string cmd = fmt::format("GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -C {} {} >/dev/null 2>&1",
                                      shell_quote(dir.string()), args);
  const int rc = std::system(cmd.c_str());
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

struct Options {
  std::size_t files = 20000;
  double total_mib = 200;
};

bool parse_args(int argc, char** argv, Options& o) {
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
std::vector<std::size_t> file_sizes(std::size_t count, std::uint64_t total_bytes, std::mt19937_64& rng) {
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
std::string file_path(std::size_t k) {
  const std::size_t top = k % 20;
  const std::size_t sub = (k / 20) % 11;
  if (sub == 10) return fmt::format("pkg{:02}/file{}.txt", top, k);
  return fmt::format("pkg{:02}/mod{:02}/deep/file{}.txt", top, sub, k);
}

void row(const char* label, double secs, std::uint64_t bytes) {
  const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  if (bytes > 0 && secs > 0) {
    fmt::print("  {:<40} {:>8.3f} s  {:>8.0f} MiB/s\n", label, secs, mib / secs);
  } else {
    fmt::print("  {:<40} {:>8.3f} s\n", label, secs);
  }
}

int run(const Options& opt, const fs::path& dir) {
  const std::uint64_t total_bytes = static_cast<std::uint64_t>(opt.total_mib * 1024 * 1024);
  const bool have_git = run_git(dir, "init -q");

  // Generate the tree: slices of one printable random pool, each file with
  // its own first line so no two files share content.
  std::mt19937_64 rng(20240601);
  std::string pool(4 * 1024 * 1024, '\0');
  for (char& c : pool) c = static_cast<char>(' ' + rng() % 95);
  for (std::size_t k = 0; k < pool.size(); k += 64 + rng() % 64) pool[k] = '\n';
  const std::vector<std::size_t> sizes = file_sizes(opt.files, total_bytes, rng);

  auto t = Clock::now();
  std::vector<std::string> paths;
  paths.reserve(opt.files);
  std::uint64_t written = 0;
  for (std::size_t k = 0; k < opt.files; ++k) {
    const std::string rel = file_path(k);
    const fs::path p = dir / rel;
    if (auto r = zorv::create_dirs(p.parent_path()); !r) {
      fmt::print(stderr, "error: {}\n", r.error().message());
      return 1;
    }
    std::string content = fmt::format("file {}\n", k);
    const std::size_t size = std::min(sizes[k], pool.size());
    const std::size_t offset = rng() % (pool.size() - size + 1);
    content.append(pool, offset, size);
    if (auto r = zorv::write_file(p, content); !r) {
      fmt::print(stderr, "error: {}\n", r.error().message());
      return 1;
    }
    written += content.size();
    paths.push_back(rel);
  }
  const double gen_secs = seconds_since(t);

  // The index as a seal would leave it: every file hashed, nothing stored.
  t = Clock::now();
  zorv::Index index;
  for (const std::string& rel : paths) {
    auto bytes = zorv::read_file(dir / rel);
    if (!bytes) {
      fmt::print(stderr, "error: {}\n", bytes.error().message());
      return 1;
    }
    index.upsert(rel, zorv::hash_bytes(*bytes), bytes->size());
  }
  const double index_secs = seconds_since(t);

  const zorv::IgnoreRules rules = zorv::IgnoreRules::defaults();
  t = Clock::now();
  const zorv::WorkingState first = zorv::compute_state(dir, index, rules);
  const double first_secs = seconds_since(t);

  double rerun_secs = 1e300;
  zorv::WorkingState again;
  for (int k = 0; k < 3; ++k) {
    t = Clock::now();
    again = zorv::compute_state(dir, index, rules);
    rerun_secs = std::min(rerun_secs, seconds_since(t));
  }

  double git_status_untracked = -1, git_add = -1, git_status_after = -1;
  if (have_git) {
    t = Clock::now();
    if (run_git(dir, "status --porcelain")) git_status_untracked = seconds_since(t);
    t = Clock::now();
    if (run_git(dir, "add -A")) git_add = seconds_since(t);
    git_status_after = 1e300;
    for (int k = 0; k < 3; ++k) {
      t = Clock::now();
      if (!run_git(dir, "status --porcelain")) {
        git_status_after = -1;
        break;
      }
      git_status_after = std::min(git_status_after, seconds_since(t));
    }
  }

  fmt::print("working-state benchmark: {} files, {:.1f} MiB, {} hardware threads\n", opt.files,
             static_cast<double>(written) / (1024.0 * 1024.0), std::thread::hardware_concurrency());
  row("generate tree", gen_secs, written);
  row("build index (read + hash, 1 thread)", index_secs, written);
  fmt::print("\n  zorv compute_state (hashes every file)\n");
  row("first run", first_secs, written);
  row("unchanged re-run (best of 3)", rerun_secs, written);
  fmt::print("  result: {} / {}\n", first.brief(), again.brief());
  fmt::print("\n  git (stat cache once the index exists)\n");
  if (!have_git) {
    fmt::print("  git not available: skipped\n");
  } else {
    auto git_row = [&](const char* label, double secs, std::uint64_t bytes) {
      if (secs < 0) {
        fmt::print("  {:<40} failed\n", label);
      } else {
        row(label, secs, bytes);
      }
    };
    git_row("git status --porcelain (all untracked)", git_status_untracked, 0);
    git_row("git add -A (hash + compress + store)", git_add, written);
    git_row("git status --porcelain (best of 3)", git_status_after, 0);
  }
  if (!first.changes.empty() || !again.changes.empty()) {
    fmt::print(stderr, "error: the unchanged tree was not reported clean\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse_args(argc, argv, opt)) {
    fmt::print(stderr, "usage: {} [file_count [total_mib]]\n", argc > 0 ? argv[0] : "zorv_bench_state");
    return 2;
  }
  std::string tmpl = (fs::temp_directory_path() / "zorv-bench-state-XXXXXX").string();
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
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
