// Times converge-all on a project of 5,000 files where 20 specs each
// sealed 50 changed files on one base seal. Neighbouring specs share half
// their files and edit other lines of them, so every shared file takes a
// real three-way merge. The run is timed as a preview and then applied, in
// a child process whose peak memory is reported.
//
//   zorv_bench_converge_all [file_count [spec_count [files_per_spec]]]
//                                                 (defaults 5000, 20, 50)
//
// With ZORV_BENCH_KEEP set, the project is made and kept, not converged:
// for profiling `zorv converge-all` on it.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/foundation/fsutil.hpp"
#include "core/repo.hpp"
#include "core/repo/converge_all.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr std::size_t kLines = 40;

std::string bench_file(std::size_t k) {
  return fmt::format("pkg{:02}/mod{}/file{:05}.py", k % 50, (k / 50) % 10, k);
}

// Formatted as the merge's tidy step leaves Python, so only merged files
// are rewritten.
std::vector<std::string> base_lines(std::size_t k) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < kLines; i += 4) {
    if (i > 0) {
      lines.emplace_back();
      lines.emplace_back();
    }
    lines.push_back(fmt::format("def f{}_{}():", k, i));
    lines.push_back(fmt::format("    return {}", i));
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

template <class T>
bool check(const zorv::Result<T>& r, const char* what) {
  if (r) return true;
  fmt::print(stderr, "error: {}: {}\n", what, r.error().message());
  return false;
}

struct Shape {
  std::size_t files = 5000;
  std::size_t specs = 20;
  std::size_t per_spec = 50;
};

// Spec s changes files s*per/2 .. s*per/2 + per - 1, so it shares half of
// them with each neighbour; its edit is one return line, 24 lines apart
// from the neighbour's.
std::size_t changed_file(const Shape& shape, std::size_t s, std::size_t j) {
  return (s * shape.per_spec / 2 + j) % shape.files;
}
std::size_t edited_line(std::size_t s) { return s % 2 == 0 ? 1 : 25; }

int converge_in_child(const fs::path& dir) {
  // Making the project left much unwritten data; a sync inside the run
  // must not pay for it.
  ::sync();
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    return 1;
  }
  if (pid == 0) {
    auto repo = zorv::Repository::open(dir);
    if (!check(repo, "open")) ::_exit(1);
    auto t = Clock::now();
    auto preview = zorv::converge_all(*repo, zorv::ConvergenceStrategy::Escalate, false);
    const double preview_secs = seconds_since(t);
    if (!check(preview, "converge-all preview")) ::_exit(1);
    t = Clock::now();
    auto applied = zorv::converge_all(*repo, zorv::ConvergenceStrategy::Escalate, true);
    const double apply_secs = seconds_since(t);
    if (!check(applied, "converge-all apply")) ::_exit(1);
    fmt::print("  {:<30} {:>8.3f} s   ({} steps, {} auto-merged, {} conflicts, clean={})\n",
               "converge-all (preview)", preview_secs, preview->merges.size(),
               preview->total_auto_merged, preview->total_conflicts, preview->is_clean);
    fmt::print("  {:<30} {:>8.3f} s   ({} files changed, applied={})\n", "converge-all --apply",
               apply_secs, applied->files_changed.size(), applied->applied);
    std::fflush(stdout);
    ::_exit(applied->applied ? 0 : 3);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) < 0) {
    std::perror("wait4");
    return 1;
  }
  fmt::print("  {:<30} {:>8.1f} MB\n", "peak memory (both runs)",
             static_cast<double>(usage.ru_maxrss) / 1024.0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fmt::print(stderr, "error: the converge-all run did not apply cleanly\n");
    return 1;
  }
  return 0;
}

int run(const Shape& shape, const fs::path& dir) {
  const auto t_gen = Clock::now();
  for (std::size_t k = 0; k < shape.files; ++k) {
    const fs::path p = dir / bench_file(k);
    if (!check(zorv::create_dirs(p.parent_path()), "mkdir")) return 1;
    if (!check(zorv::write_file(p, joined(base_lines(k))), "write")) return 1;
  }
  auto repo = zorv::Repository::init(dir);
  if (!check(repo, "init")) return 1;
  const zorv::AgentIdentity agent{.id = "bench"};
  auto base = zorv::seal(*repo, {.agent = agent,
                                 .summary = "baseline",
                                 .spec_id = std::nullopt,
                                 .status = zorv::TaskStatus::InProgress,
                                 .verification = {},
                                 .allow_empty = false,
                                 .paths = std::nullopt,
                                 .expected_head = std::nullopt});
  if (!check(base, "baseline seal")) return 1;

  for (std::size_t s = 0; s < shape.specs; ++s) {
    zorv::Spec spec = zorv::Spec::with_slug(fmt::format("spec{:02}", s), fmt::format("task-{}", s),
                                            fmt::format("Task {}", s), "");
    if (!check(zorv::add_spec(*repo, spec), "add spec")) return 1;
    if (!check(zorv::restore(*repo, base->seal.id), "restore")) return 1;
    for (std::size_t j = 0; j < shape.per_spec; ++j) {
      const std::size_t k = changed_file(shape, s, j);
      std::vector<std::string> lines = base_lines(k);
      lines[edited_line(s)] = fmt::format("    return {}  # spec {}", edited_line(s), s);
      if (!check(zorv::write_file(dir / bench_file(k), joined(lines)), "edit")) return 1;
    }
    // The first spec is complete, so it is the base of the run.
    auto sealed = zorv::seal(
        *repo, {.agent = agent,
                .summary = fmt::format("work of spec {}", s),
                .spec_id = spec.id,
                .status = s == 0 ? zorv::TaskStatus::Complete : zorv::TaskStatus::InProgress,
                .verification = {},
                .allow_empty = false,
                .paths = std::nullopt,
                .expected_head = std::nullopt});
    if (!check(sealed, "spec seal")) return 1;
  }
  fmt::print(
      "converge-all benchmark: {} files, {} specs x {} changed files (project made in {:.1f} s)\n",
      shape.files, shape.specs, shape.per_spec, seconds_since(t_gen));
  if (std::getenv("ZORV_BENCH_KEEP")) return 0;
  return converge_in_child(dir);
}

}  // namespace

int main(int argc, char** argv) {
  Shape shape;
  if (argc > 1) shape.files = std::strtoull(argv[1], nullptr, 10);
  if (argc > 2) shape.specs = std::strtoull(argv[2], nullptr, 10);
  if (argc > 3) shape.per_spec = std::strtoull(argv[3], nullptr, 10);
  if (argc > 4 || shape.specs < 2 || shape.per_spec == 0 || shape.files < shape.per_spec) {
    fmt::print(stderr, "usage: {} [file_count [spec_count [files_per_spec]]]\n",
               argc > 0 ? argv[0] : "bench");
    return 2;
  }
  std::string tmpl = (fs::temp_directory_path() / "zorv-bench-converge-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  if (std::getenv("ZORV_BENCH_KEEP")) fmt::print("project kept in {}\n", tmpl);
  const int rc = run(shape, tmpl);
  std::error_code ec;
  if (!std::getenv("ZORV_BENCH_KEEP")) fs::remove_all(tmpl, ec);
  return rc;
}
