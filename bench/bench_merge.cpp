// Times a three-way merge of a generated source file with scattered edits
// on both sides, against `git merge-file` on the same three files, and
// prints each one's time and peak memory (ru_maxrss).
//
//   zorv_bench_merge [line_count [edits_per_side]]     (defaults 50000 and 200)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_tree.hpp"
#include "core/convergence/diff3.hpp"
#include "core/foundation/fsutil.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Code-like lines with the repeats real files have (blank lines, closing
// braces, common statements).
std::vector<std::string> generate_base(std::size_t count, std::mt19937_64& rng) {
  static const char* kCommon[] = {"", "}", "    }", "        return nullptr;", "    break;", "#endif"};
  std::vector<std::string> lines;
  lines.reserve(count);
  std::uniform_int_distribution<int> pick(0, 9);
  for (std::size_t i = 0; i < count; ++i) {
    const int p = pick(rng);
    if (p < 3) {
      lines.emplace_back(kCommon[rng() % 6]);
    } else {
      lines.push_back(fmt::format("    value_{} = compute({}, {});", i, rng() % 1000, i * 7 % 131));
    }
  }
  return lines;
}

std::vector<std::string> edit(std::vector<std::string> lines, std::size_t edits, std::size_t offset,
                              const char* tag, std::mt19937_64& rng) {
  // Evenly spread edit sites, shifted by `offset` so the sides rarely touch
  // the same lines; each site modifies, inserts or deletes a line.
  const std::size_t stride = lines.size() / (edits + 1);
  for (std::size_t e = edits; e >= 1; --e) {
    const std::size_t at = std::min(lines.size() - 1, e * stride + offset);
    switch (rng() % 3) {
      case 0: lines[at] = fmt::format("    {}_changed_{} = {};", tag, e, rng() % 100); break;
      case 1:
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), fmt::format("    // {} note {}", tag, e));
        break;
      default: lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at)); break;
    }
  }
  return lines;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

// Runs git merge-file -p on the three files; seconds and the child's peak
// memory in KiB, or a negative time when git cannot run.
std::pair<double, long> time_git(const fs::path& dir) {
  const auto run = zorv::bench::git_merge_file(dir / "left.txt", dir / "base.txt", dir / "right.txt");
  return {run.seconds, run.peak_kib};
}

long peak_kib() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t line_count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 50000;
  const std::size_t edits = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 200;
  if (line_count < 10) {
    std::fprintf(stderr, "line_count must be at least 10\n");
    return 2;
  }

  std::mt19937_64 rng(20240601);
  const auto base_lines = generate_base(line_count, rng);
  const std::string base = join(base_lines);
  const std::string left = join(edit(base_lines, edits, 0, "left", rng));
  const std::string right = join(edit(base_lines, edits, 17, "right", rng));

  std::string tmpl = (fs::temp_directory_path() / "zorv-bench-merge-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;
  const bool written = zorv::write_file(dir / "base.txt", base).has_value() &&
                       zorv::write_file(dir / "left.txt", left).has_value() &&
                       zorv::write_file(dir / "right.txt", right).has_value();
  if (!written) {
    std::fprintf(stderr, "cannot write the merge inputs\n");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 1;
  }

  const long before_kib = peak_kib();
  auto t = Clock::now();
  const auto outcome = zorv::three_way_merge(base, left, right);
  const double zorv_secs = seconds_since(t);
  const long zorv_kib = peak_kib();
  const auto [git_secs, git_kib] = time_git(dir);

  std::error_code ec;
  fs::remove_all(dir, ec);

  fmt::print("three-way merge of {} lines, {} edits per side: {}\n", line_count, edits,
             outcome.is_clean() ? std::string("clean")
                                : fmt::format("{} conflict regions", outcome.conflicts.size()));
  fmt::print("  {:<18} {:>12} {:>16}\n", "", "time", "peak memory");
  fmt::print("  {:<18} {:>10.3f} s {:>12.1f} MiB   (before the merge: {:.1f} MiB)\n", "zorv", zorv_secs,
             static_cast<double>(zorv_kib) / 1024.0, static_cast<double>(before_kib) / 1024.0);
  if (git_secs >= 0) {
    fmt::print("  {:<18} {:>10.3f} s {:>12.1f} MiB\n", "git merge-file", git_secs,
               static_cast<double>(git_kib) / 1024.0);
    fmt::print("  ratio (zorv / git): {:.2f}x\n", zorv_secs / git_secs);
  } else {
    fmt::print("  {:<18} {:>12} {:>16}\n", "git merge-file", "-", "-");
  }
  return 0;
}
