// The merge's cost on inputs that once made its checks quadratic, beside
// `git merge-file` on the same three files: a JavaScript module with one
// 160 KB line, 16,000 YAML keys appended by each side, and a 100,000-line
// file edited far apart. Each merge runs in a fresh process that reads the
// three files, as the command does, so its time, page faults and peak
// memory (ru_maxrss from wait4) are its own.
//
//   zorv_bench_merge_cost [case]     (long-line, appended-keys, long-file or appended-functions;
//                                     default all)
//
// "converge" is the merge `zorv converge` runs (the line merge and its
// whole-file checks), "converge-all" the pipeline with its rule-based
// fallback that `zorv converge-all` runs.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_tree.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/merge_texts.hpp"
#include "core/convergence/pipeline.hpp"
#include "core/convergence/rule_resolver.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/heap.hpp"
#include "core/foundation/parallel.hpp"
#include "core/repo/merge_content.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Case {
  std::string name;
  std::string path;  // the file's name, which picks the analyzer
  std::string base, left, right;
};

std::string lines_text(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

// Functions around one generated data line of 160 KB; the sides change a
// function near the top and one near the bottom.
Case long_line_case() {
  std::string data = "const DATA = [";
  for (std::size_t k = 0; data.size() < 160 * 1024; ++k)
    data += fmt::format("{{id:{},name:\"n{}\",tags:[\"a\",\"b\"],pos:{{x:{},y:{}}}}},", k, k, k % 97, k % 89);
  data += "];";
  std::vector<std::string> lines;
  for (int f = 0; f < 20; ++f) {
    lines.push_back(fmt::format("function f{}(a, b) {{", f));
    lines.push_back(fmt::format("  return a + b * {};", f));
    lines.push_back("}");
    lines.push_back("");
    if (f == 10) {
      lines.push_back(data);
      lines.push_back("");
    }
  }
  lines.push_back("module.exports = { DATA };");
  Case c{"long-line", "data.js", lines_text(lines), {}, {}};
  auto left = lines, right = lines;
  left[1] = "  return a - b * 0;";
  right[right.size() - 5] = "  return a * b * 19;";
  c.left = lines_text(left);
  c.right = lines_text(right);
  return c;
}

// Both sides append 16,000 keys at the end of one YAML file.
Case appended_keys_case() {
  std::vector<std::string> base;
  for (int k = 0; k < 50; ++k) base.push_back(fmt::format("setting_{}: {}", k, k));
  auto left = base, right = base;
  for (int k = 0; k < 16000; ++k) {
    left.push_back(fmt::format("left_key_{}: value {}", k, k));
    right.push_back(fmt::format("right_key_{}: value {}", k, k));
  }
  return {"appended-keys", "config.yaml", lines_text(base), lines_text(left), lines_text(right)};
}

// 100,000 lines of Python functions, edited at the top and at the bottom.
Case long_file_case() {
  std::vector<std::string> lines;
  for (int f = 0; lines.size() < 100000; ++f) {
    lines.push_back(fmt::format("def function_{}(value):", f));
    lines.push_back(fmt::format("    total = value * {}", f % 13));
    lines.push_back("    return total");
    lines.push_back("");
  }
  auto left = lines, right = lines;
  left[1001] = "    total = value * 1000";
  right[90001] = "    total = value * 9000";
  return {"long-file", "module.py", lines_text(lines), lines_text(left), lines_text(right)};
}

// Both sides append another function to a Python module of 2,000 lines:
// a conflict region that a pattern resolves, then every whole-file check.
Case appended_functions_case() {
  std::vector<std::string> lines;
  for (int f = 0; lines.size() < 2000; ++f) {
    lines.push_back(fmt::format("def function_{}(value):", f));
    lines.push_back(fmt::format("    return value * {}", f % 13));
    lines.push_back("");
    lines.push_back("");
  }
  auto left = lines, right = lines;
  for (const char* name : {"left_added", "right_added"}) {
    auto& side = name[0] == 'l' ? left : right;
    side.push_back(fmt::format("def {}(value):", name));
    side.push_back("    return value + 1");
  }
  return {"appended-functions", "module.py", lines_text(lines), lines_text(left), lines_text(right)};
}

// The merge `zorv converge` runs on one file; exit 0 when clean.
int converge_merge(const Case& c) {
  const auto merged = zorv::merge_contents(c.path, c.base, c.left, c.right);
  return merged.clean ? 0 : 1;
}

// The pipeline, then the rule-based fallback on its conflict regions, as
// `zorv converge-all` runs them; exit 0 when merged.
int converge_all_merge(const Case& c) {
  const auto pipeline = zorv::ConvergencePipeline::with_config(
      zorv::PipelineConfig{.auto_apply_threshold = 0.85, .suggestion_threshold = 0.6, .phase4_enabled = false,
                           .phase5_enabled = false, .phase6_enabled = true});
  zorv::MergeTexts texts(c.path);
  const auto result = pipeline.run(zorv::PipelineInput{.file_path = c.path,
                                                       .base = c.base,
                                                       .left = c.left,
                                                       .right = c.right,
                                                       .left_spec = "left",
                                                       .right_spec = "right",
                                                       .spec_context = std::nullopt,
                                                       .left_trust = std::nullopt,
                                                       .right_trust = std::nullopt},
                                   &texts);
  if (result.success) return 0;
  const auto outcome = zorv::three_way_merge(c.base, c.left, c.right);
  if (outcome.merged) return 1;
  const auto rules = zorv::resolve_conflict_regions(c.path, c.base, c.left, c.right, outcome.conflicts, "left",
                                                    "right", result.trust_held_regions, &texts);
  return rules.all_resolved ? 0 : 1;
}

using Run = zorv::bench::ChildRun;

// The child's side: "--merge converge|converge-all <path> <dir>" merges the
// files base, left and right of <dir>; exit 0 when merged, 1 when not.
int merge_in_child(const std::string& engine, const std::string& path, const fs::path& dir) {
  zorv::prepare_heap(zorv::kProgramHeapBytes);  // as the command line does first
  zorv::set_thread_start(zorv::prepare_thread_heap);
  Case c{"", path, {}, {}, {}};
  for (auto [name, text] : {std::pair{"base", &c.base}, std::pair{"left", &c.left}, std::pair{"right", &c.right}}) {
    auto bytes = zorv::read_file(dir / name);
    if (!bytes) return 2;
    *text = std::move(*bytes);
  }
  try {
    return engine == "converge" ? converge_merge(c) : converge_all_merge(c);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "merge failed: %s\n", e.what());
    return 2;
  }
}

// This program run again as a fresh process (no heap or pages inherited
// from the parent) to merge the case's files.
Run run_in_child(const char* self, const std::string& engine, const Case& c, const fs::path& dir) {
  std::fflush(nullptr);  // else the child prints what the parent buffered
  const auto started = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    const std::string d = dir.string();
    ::execl(self, self, "--merge", engine.c_str(), c.path.c_str(), d.c_str(), static_cast<char*>(nullptr));
    _exit(2);
  }
  return zorv::bench::wait_child(pid, started);
}

void print_run(std::string_view who, const Run& run, std::string_view outcome) {
  if (run.seconds < 0) {
    fmt::print("  {:<16} {:>10} {:>12}\n", who, "-", "-");
    return;
  }
  fmt::print("  {:<16} {:>8.3f} s {:>8.3f} s cpu {:>8.1f} MiB {:>7} faults   {}\n", who, run.seconds,
             run.cpu_seconds, static_cast<double>(run.peak_kib) / 1024.0, run.minor_faults, outcome);
}

std::string outcome_of(const Run& run, const char* clean) {
  if (run.exit_code == 0) return clean;
  if (run.exit_code == 1) return "not merged";
  return "failed";
}

bool bench(const char* self, const Case& c) {
  std::string tmpl = (fs::temp_directory_path() / "zorv-bench-cost-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return false;
  const fs::path dir = tmpl;
  const bool written = zorv::write_file(dir / "base", c.base).has_value() &&
                       zorv::write_file(dir / "left", c.left).has_value() &&
                       zorv::write_file(dir / "right", c.right).has_value();
  if (written) {
    fmt::print("{} ({}; {:.0f} KB a version)\n", c.name, c.path, static_cast<double>(c.left.size()) / 1024.0);
    const Run git = zorv::bench::git_merge_file(dir / "left", dir / "base", dir / "right");
    print_run("git merge-file", git, git.exit_code == 0 ? "clean" : fmt::format("{} conflicts", git.exit_code));
    const Run converge = run_in_child(self, "converge", c, dir);
    print_run("converge", converge, outcome_of(converge, "clean"));
    const Run all = run_in_child(self, "converge-all", c, dir);
    print_run("converge-all", all, outcome_of(all, "merged"));
    if (git.seconds >= 0)
      fmt::print("  converge / (2 x git + 0.2 s): {:.2f}\n", converge.seconds / (2 * git.seconds + 0.2));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--merge") return merge_in_child(argv[2], argv[3], argv[4]);
  const std::string only = argc > 1 ? argv[1] : "";
  // By name, so a run of one case builds only that one's texts.
  const std::vector<std::pair<std::string_view, std::function<Case()>>> makers = {
      {"long-line", long_line_case},
      {"appended-keys", appended_keys_case},
      {"long-file", long_file_case},
      {"appended-functions", appended_functions_case}};
  bool any = false;
  for (const auto& [name, make] : makers) {
    if (!only.empty() && name != only) continue;
    const Case c = make();
    any = true;
    if (!bench("/proc/self/exe", c)) {
      std::fprintf(stderr, "cannot write the merge inputs\n");
      return 1;
    }
  }
  if (!any) {
    std::fprintf(stderr, "unknown case '%s': use long-line, appended-keys, long-file or appended-functions\n",
                 only.c_str());
    return 2;
  }
  return 0;
}
