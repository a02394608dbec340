// Times sealing on a generated tree against git on the same tree: the first
// seal / first commit, an unchanged re-seal attempt, and a change of 100
// files.
//
//   zorv_bench_seal [file_count [total_mib]]     (defaults 20000 and 200)

#include <stdlib.h>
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
#include "core/repo.hpp"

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

// Runs a git command line in `dir` with only the temp dir as home and no
// system configuration, output discarded; true on exit status 0.
bool run_git(const fs::path& dir, const std::string& args) {
  const std::string cmd = fmt::format(
      "cd {} && HOME={} GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null {} >/dev/null 2>&1",
      shell_quote(dir.string()), shell_quote(dir.string()), args);
  const int rc = std::system(cmd.c_str());
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

constexpr const char* kGit = "git -c user.name=b -c user.email=b@zorv.invalid";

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
std::vector<std::size_t> file_sizes(std::size_t count, std::uint64_t total_bytes,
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

std::string file_path(std::size_t k) {
  const std::size_t top = k % 20;
  const std::size_t sub = (k / 20) % 11;
  if (sub == 10) return fmt::format("pkg{:02}/file{}.txt", top, k);
  return fmt::format("pkg{:02}/mod{:02}/deep/file{}.txt", top, sub, k);
}

void row(const char* label, double zorv_secs, double git_secs) {
  const auto cell = [](double secs) {
    return secs < 0 ? std::string("-") : fmt::format("{:.3f} s", secs);
  };
  fmt::print("  {:<34} {:>12} {:>12}\n", label, cell(zorv_secs), cell(git_secs));
}

zorv::AgentIdentity bench_agent() { return zorv::AgentIdentity{.id = "bench"}; }

int run(const Options& opt, const fs::path& dir) {
  const std::uint64_t total_bytes = static_cast<std::uint64_t>(opt.total_mib * 1024 * 1024);
  const bool have_git = run_git(dir, "git init -q");
  if (have_git) {
    // Keep zorv's state out of git's commits.
    (void)zorv::write_file(dir / ".git" / "info" / "exclude", ".zorv/\n");
  }

  // Slices of one printable random pool, each file with its own first line.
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

  const zorv::Verification none{};
  t = Clock::now();
  auto repo = zorv::Repository::init(dir);
  if (!repo) {
    fmt::print(stderr, "error: init: {}\n", repo.error().message());
    return 1;
  }
  auto first = repo->seal(bench_agent(), "first", std::nullopt, zorv::TaskStatus::InProgress,
                          none, false);
  const double zorv_first = seconds_since(t);
  if (!first) {
    fmt::print(stderr, "error: first seal: {}\n", first.error().message());
    return 1;
  }

  t = Clock::now();
  auto unchanged = repo->seal(bench_agent(), "again", std::nullopt,
                              zorv::TaskStatus::InProgress, none, false);
  const double zorv_unchanged = seconds_since(t);
  if (unchanged || !unchanged.error().is(zorv::ErrorKind::NothingToSeal)) {
    fmt::print(stderr, "error: unchanged re-seal was not refused as nothing to seal\n");
    return 1;
  }

  double git_first = -1;
  if (have_git) {
    t = Clock::now();
    if (run_git(dir, fmt::format("git add -A && {} commit -q -m x", kGit))) {
      git_first = seconds_since(t);
    }
  }

  // Change 100 files spread over the tree (a line appended to each).
  const std::size_t changed = std::min<std::size_t>(100, paths.size());
  for (std::size_t k = 0; k < changed; ++k) {
    const fs::path p = dir / paths[k * paths.size() / changed];
    auto bytes = zorv::read_file(p);
    if (!bytes) {
      fmt::print(stderr, "error: {}\n", bytes.error().message());
      return 1;
    }
    std::string content(bytes->begin(), bytes->end());
    content += "changed\n";
    if (auto r = zorv::write_file(p, content); !r) {
      fmt::print(stderr, "error: {}\n", r.error().message());
      return 1;
    }
  }

  t = Clock::now();
  auto second = repo->seal(bench_agent(), "change", std::nullopt, zorv::TaskStatus::InProgress,
                           none, false);
  const double zorv_change = seconds_since(t);
  if (!second) {
    fmt::print(stderr, "error: seal after change: {}\n", second.error().message());
    return 1;
  }

  double git_change = -1;
  if (have_git) {
    t = Clock::now();
    if (run_git(dir, fmt::format("git add -A && {} commit -q -m x", kGit))) {
      git_change = seconds_since(t);
    }
  }

  fmt::print("seal benchmark: {} files, {:.1f} MiB, {} hardware threads (tree generated in {:.2f} s)\n",
             opt.files, static_cast<double>(written) / (1024.0 * 1024.0),
             std::thread::hardware_concurrency(), gen_secs);
  fmt::print("  {:<34} {:>12} {:>12}\n", "", "zorv", "git");
  row("first seal / first commit", zorv_first, git_first);
  row("unchanged re-seal (NothingToSeal)", zorv_unchanged, -1);
  row(fmt::format("seal / commit after {} changes", changed).c_str(), zorv_change, git_change);
  if (!have_git) fmt::print("  git not available: git figures skipped\n");
  fmt::print("  changes recorded by the second seal: {}\n", second->changes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse_args(argc, argv, opt)) {
    fmt::print(stderr, "usage: {} [file_count [total_mib]]\n",
               argc > 0 ? argv[0] : "zorv_bench_seal");
    return 2;
  }
  std::string tmpl = (fs::temp_directory_path() / "zorv-bench-seal-XXXXXX").string();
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
