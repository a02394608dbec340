// Times the grammar check of a generated Python module: the first parse of
// the text, the answer for the same text again (the parse kept), and the
// whole merged-file check over base, two sides and the merge. Prints each
// time and the peak memory (ru_maxrss).
//
//   zorv_bench_syntax [line_count]     (default 100000)

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "core/convergence/syntax.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Classes of methods with the statements real modules have.
std::string python_module(std::size_t lines, std::size_t salt) {
  std::string out = "import os\nimport sys\n\n\n";
  std::size_t n = 4;
  for (std::size_t c = 0; n < lines; ++c) {
    out += fmt::format("class Handler{}:\n    \"\"\"Handles case {}.\"\"\"\n\n", c, c + salt);
    n += 3;
    for (std::size_t m = 0; m < 8 && n < lines; ++m) {
      out += fmt::format(
          "    def method_{}(self, value, *args, **kwargs):\n"
          "        if value > {}:\n"
          "            result = [x * 2 for x in args if x]\n"
          "        elif value == {}:\n"
          "            result = {{\"key\": value, \"path\": os.path.join('a', 'b')}}\n"
          "        else:\n"
          "            result = None\n"
          "        return self.finish(result, **kwargs)\n\n",
          m, m * 3, c);
      n += 9;
    }
    out += "\n";
    ++n;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const std::string base = python_module(lines, 0);
  const std::string left = base + "\n\ndef added_left():\n    return 1\n";
  const std::string right = "def added_right():\n    return 2\n\n\n" + base;
  const std::string merged = "def added_right():\n    return 2\n\n\n" + left;
  const long before = peak_kib();

  auto t = Clock::now();
  const auto tree = zorv::ParsedText::parse("bench.py", base);
  const double first = ms_since(t);
  if (!tree || tree->has_error()) {
    std::fprintf(stderr, "the generated module does not parse\n");
    return 1;
  }
  t = Clock::now();
  (void)zorv::ParsedText::parse("bench.py", base);
  const double again = ms_since(t);
  t = Clock::now();
  const std::string problem = zorv::syntax_problem("bench.py", base, left, right, merged);
  const double check = ms_since(t);
  if (!problem.empty()) {
    std::fprintf(stderr, "unexpected refusal: %s\n", problem.c_str());
    return 1;
  }
  fmt::print("python module: {} lines, {:.1f} MiB\n", lines, base.size() / 1048576.0);
  fmt::print("  first parse            {:8.1f} ms\n", first);
  fmt::print("  same text again        {:8.3f} ms\n", again);
  fmt::print("  merged-file check      {:8.1f} ms  (base kept; left, right, merged parsed)\n", check);
  fmt::print("  peak memory            {:8.1f} MiB  (+{:.1f} MiB over the texts)\n", peak_kib() / 1024.0,
             (peak_kib() - before) / 1024.0);
  return 0;
}
