#include "core/convergence/verifier.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/diff3.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

using Kind = CheckResult::Kind;

CheckResult pass() { return {}; }
CheckResult failure(std::vector<std::string> m) { return {Kind::Failure, std::move(m)}; }
CheckResult warning(std::vector<std::string> m) { return {Kind::Warning, std::move(m)}; }

std::string_view extension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

CheckResult conflict_markers(const std::vector<std::string_view>& lines) {
  std::vector<std::string> found;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto rest = text::trim_start(lines[k]);
    for (std::string_view marker : {"<<<<<<<", "=======", ">>>>>>>"}) {
      if (rest.substr(0, 7) == marker) {
        found.push_back(fmt::format("Conflict marker '{}' found at line {}", marker, k + 1));
        break;
      }
    }
  }
  return found.empty() ? pass() : failure(std::move(found));
}

CheckResult empty_code_file(const std::vector<std::string_view>& lines, std::string_view path) {
  const bool blank = std::all_of(lines.begin(), lines.end(), [](std::string_view l) { return text::trim(l).empty(); });
  if (!blank) return pass();
  static constexpr std::array<std::string_view, 18> kCode = {"c",  "h",   "py",  "rs",  "go",  "ts",
                                                             "js", "rb",  "kt",  "pyi", "tsx", "jsx",
                                                             "mjs", "cjs", "cpp", "hpp", "java", "swift"};
  const auto ext = extension(path);
  if (std::find(kCode.begin(), kCode.end(), ext) == kCode.end()) return pass();
  return failure({fmt::format("Merged output is empty for code file '{}' — possible content loss", path)});
}

CheckResult delimiters(const std::vector<std::string_view>& lines) {
  struct Open {
    char c;
    std::size_t line;
  };
  std::vector<Open> stack;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::size_t no = k + 1;
    bool in_single = false, in_double = false;
    char prev = 0;
    for (char c : lines[k]) {
      const bool escaped = prev == '\\';
      if (!in_single && !in_double) {
        if (c == '#') break;
        if (c == '/' && prev == '/') break;
      }
      if (c == '\'' && !escaped && !in_double) {
        in_single = !in_single;
      } else if (c == '"' && !escaped && !in_single) {
        in_double = !in_double;
      } else if (!in_single && !in_double) {
        if (c == '(' || c == '[' || c == '{') {
          stack.push_back({c, no});
        } else if (c == ')' || c == ']' || c == '}') {
          const char want = c == ')' ? '(' : c == ']' ? '[' : '{';
          if (stack.empty())
            return failure({fmt::format("Unbalanced delimiter: unexpected '{}' at line {} with no matching opener",
                                        c, no)});
          if (stack.back().c != want)
            return failure({fmt::format(
                "Unbalanced delimiter: found '{}' at line {} but expected closing for '{}' opened at line {}", c, no,
                stack.back().c, stack.back().line)});
          stack.pop_back();
        }
      }
      prev = c;
    }
  }
  if (stack.empty()) return pass();
  std::string items;
  for (std::size_t k = 0; k < stack.size(); ++k) {
    if (k) items += ", ";
    items += fmt::format("'{}' opened at line {}", stack[k].c, stack[k].line);
  }
  return failure({fmt::format("Unbalanced delimiters — unclosed: {}", items)});
}

CheckResult structure(const LanguageAnalyzer& analyzer, bool generic, bool strict, double min_coverage,
                      std::string_view merged, std::size_t line_count) {
  const auto units = analyzer.parse_structure(merged);
  const bool has_other =
      std::any_of(units.begin(), units.end(), [](const StructuralUnit& u) { return u.kind == UnitKind::Other; });
  if (!generic && has_other && strict)
    return failure({fmt::format("Merged output contains unparseable regions (analyzer: {})", analyzer.name())});
  if (line_count == 0) return pass();
  std::uint64_t covered = 0;
  for (const auto& u : units) covered += u.end_line > u.start_line ? u.end_line - u.start_line : 0;
  const double coverage = static_cast<double>(covered) / static_cast<double>(line_count);
  if (coverage < min_coverage)
    return warning({fmt::format("Analyzer only covers {:.0f}% of merged output lines", coverage * 100.0)});
  return pass();
}

CheckResult definitions(const LanguageAnalyzer& analyzer, std::string_view merged) {
  const auto defs = analyzer.extract_definitions(merged);
  if (defs.size() < 2) return pass();
  // Sorted by name so the messages come in a stable order.
  std::map<std::string, std::vector<std::string>> by_name;
  for (const auto& d : defs)
    if (!d.name.empty()) by_name[d.name].push_back(d.kind);
  std::vector<std::string> failures, warnings;
  for (const auto& [name, kinds] : by_name) {
    if (kinds.size() < 2) continue;
    const bool same = std::all_of(kinds.begin(), kinds.end(), [&](const std::string& k) { return k == kinds[0]; });
    if (same) {
      failures.push_back(fmt::format("Duplicate {} definition '{}' found ({} occurrences)", kinds[0], name,
                                     kinds.size()));
    } else {
      std::string list;
      for (std::size_t k = 0; k < kinds.size(); ++k) {
        if (k) list += ", ";
        list += kinds[k];
      }
      warnings.push_back(fmt::format("Multiple definitions named '{}' with different kinds: {}", name, list));
    }
  }
  if (!failures.empty()) return failure(std::move(failures));
  if (!warnings.empty()) return warning(std::move(warnings));
  return pass();
}

CheckResult imports(const LanguageAnalyzer& analyzer, std::string_view merged) {
  const auto list = analyzer.extract_imports(merged);
  if (list.size() < 2) return pass();
  std::unordered_set<std::string> seen;
  std::vector<std::string> messages;
  for (const auto& i : list) {
    std::string t(text::trim(i.text));
    if (!seen.insert(t).second) messages.push_back(fmt::format("Duplicate import: '{}'", t));
  }
  return messages.empty() ? pass() : warning(std::move(messages));
}

}  // namespace

VerificationResult HardenedVerifier::verify(std::string_view merged, std::string_view file_path) const {
  const auto lines = merge_lines(merged);
  const auto analyzer = analyzer_for_path(file_path);
  const bool generic = analyzer->name() == "generic";

  std::array<CheckResult, 6> checks = {
      conflict_markers(lines),
      empty_code_file(lines, file_path),
      generic ? pass() : delimiters(lines),
      structure(*analyzer, generic, strict_, min_coverage_, merged, lines.size()),
      generic ? pass() : definitions(*analyzer, merged),
      generic ? pass() : imports(*analyzer, merged),
  };
  VerificationResult result;
  for (auto& c : checks) {
    if (c.kind == Kind::Pass) continue;
    result.issues.insert(result.issues.end(), c.messages.begin(), c.messages.end());
    if (c.kind == Kind::Failure) {
      result.passed = false;
      result.verdict = VerificationVerdict::Failed;
      return result;
    }
  }
  result.passed = true;
  result.verdict = result.issues.empty() ? VerificationVerdict::Passed : VerificationVerdict::PassedWithWarnings;
  return result;
}

}  // namespace zorv
