// The converge-all quality report: consistency checks over the merged files,
// the confidence range of the decisions, the score and the summary line.

#include "core/repo/quality.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/convergence/cleanup.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace merge_checks {

// Any read failure becomes an empty optional and its reason is dropped, so callers can skip a file
// but cannot report why it was skipped.
std::optional<std::string> read_project_text(const std::filesystem::path& root,
                                             std::string_view relative) {
  auto content = read_text_file(root / relative);
  if (!content) return std::nullopt;
  return std::move(*content);
}

// The returned views point into `text`, so the text must outlive them. For "a\r\nb\r" the result
// is "a" and "b".
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines = text::split_lines(text);
  // split_lines keeps a "\r" on a last line that has no line break.
  if (!lines.empty() && lines.back().ends_with('\r')) lines.back().remove_suffix(1);
  return lines;
}

// The three bracket kinds share one pair of totals and their order is ignored, so "(]" and ")("
// both give one open and one close. Only a surplus on one side shows up later as an imbalance.
BracketCounts count_brackets(std::string_view text) {
  BracketCounts counts;
  for (char c : text) {
    if (c == '(' || c == '[' || c == '{') ++counts.opens;
    if (c == ')' || c == ']' || c == '}') ++counts.closes;
  }
  return counts;
}

}  // namespace merge_checks

namespace {

using merge_checks::read_project_text;

// The decisions' files as they stand on disk, each read once however many
// checks look at it.
class ProjectTexts {
 public:
  // Only a reference to `root` is kept, so the path must outlive this object.
  explicit ProjectTexts(const std::filesystem::path& root) : root_(root) {}

  // A failed read is cached as an empty optional too, so a missing file is tried once. The
  // returned reference stays valid while further paths are loaded, because inserting into a
  // std::map does not move its existing elements. add_cross_file_check relies on this when it
  // holds one file's text while fetching others.
  const std::optional<std::string>& at(const std::string& path) {
    auto it = texts_.find(path);
    if (it == texts_.end()) it = texts_.emplace(path, read_project_text(root_, path)).first;
    return it->second;
  }

 private:
  const std::filesystem::path& root_;
  std::map<std::string, std::optional<std::string>> texts_;
};
using merge_checks::text_lines;

// Counts matches that do not overlap, resuming after the end of each one. The pattern must not be
// empty, or the search position would never advance.
std::uint64_t count_occurrences(std::string_view text, std::string_view pattern) {
  std::uint64_t n = 0;
  for (std::size_t pos = text.find(pattern); pos != std::string_view::npos;
       pos = text.find(pattern, pos + pattern.size())) {
    ++n;
  }
  return n;
}

// The text after the last dot of the path's file name; empty without a dot.
std::string_view extension_of(std::string_view path) {
  // The directory part is cut off first so that a dot in it is not taken for an extension:
  // "v1.2/Makefile" gives an empty result, not "2/Makefile".
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

// The file name without its last extension.
std::string_view stem_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Without a dot, rfind returns npos and substr keeps the whole name. "pkg/util.py" gives "util",
  // while ".py" gives an empty stem, which add_cross_file_check skips.
  return name.substr(0, name.rfind('.'));
}

// Returns one piece more than there are commas, untrimmed and with empty pieces kept: "a, b,"
// gives "a", " b" and "". Callers trim the pieces and decide what an empty one means.
std::vector<std::string_view> split_commas(std::string_view s) {
  std::vector<std::string_view> pieces;
  for (std::size_t comma; (comma = s.find(',')) != std::string_view::npos;) {
    pieces.push_back(s.substr(0, comma));
    s.remove_prefix(comma + 1);
  }
  pieces.push_back(s);
  return pieces;
}

// Expects the extension without its dot, as extension_of returns it, and compares case exactly.
bool is_code_extension(std::string_view ext) {
  static constexpr std::string_view kCode[] = {"py", "rs", "go", "js", "ts", "rb", "tsx", "jsx"};
  return std::find(std::begin(kCode), std::end(kCode), ext) != std::end(kCode);
}

bool ends_with_any(std::string_view path, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(),
                     [&](std::string_view s) { return path.ends_with(s); });
}

// The definition key of one trimmed line, if it declares a function, class
// or struct by name.
std::optional<std::string> definition_key(std::string_view line) {
  // A line matches by `prefix`, its name runs up to the first character found in `stops`, and
  // `kind` becomes the first half of the key.
  struct Rule {
    std::string_view prefix;
    std::string_view stops;
    std::string_view kind;
  };
  // The "pub" forms share their kind with the plain ones, so "fn load(" and "pub fn load(" both
  // give "fn:load" and count as the same definition.
  static constexpr Rule kRules[] = {
      {"def ", "(", "def"},
      {"class ", " (:{", "class"},
      {"fn ", "<(", "fn"},
      {"pub fn ", "<(", "fn"},
      {"struct ", " (<{", "struct"},
      {"pub struct ", " (<{", "struct"},
      {"function ", "(", "function"},
  };
  for (const Rule& rule : kRules) {
    if (!line.starts_with(rule.prefix)) continue;
    std::string_view rest = line.substr(rule.prefix.size());
    // Without a stop character, find_first_of returns npos and the whole rest of the line is taken
    // as the name. "class Foo(Base):" stops at "(" and gives "class:Foo".
    rest = rest.substr(0, rest.find_first_of(rule.stops));
    std::string key = fmt::format("{}:{}", rule.kind, text::trim(rest));
    // An empty name, or one that itself ends in ":" (a "def x:" without
    // parentheses), names nothing reliable.
    if (key.ends_with(':')) return std::nullopt;
    return key;
  }
  return std::nullopt;
}

std::uint64_t duplicate_definitions(std::string_view content) {
  std::uint64_t keys = 0;
  std::set<std::string> distinct;
  for (std::string_view line : text_lines(content)) {
    if (auto key = definition_key(text::trim(line))) {
      ++keys;
      distinct.insert(std::move(*key));
    }
  }
  // The surplus over the distinct keys is returned, so three lines with the key "fn:load" count as
  // 2 and a file without repeats gives 0.
  return keys - distinct.size();
}

// Whole trimmed lines are compared, so "import os" twice gives 1, while "import os" beside "import
// os, sys" gives 0. The set holds views into `content`, which outlives it here.
std::uint64_t duplicate_imports(std::string_view content) {
  std::uint64_t imports = 0;
  std::set<std::string_view> distinct;
  for (std::string_view line : text_lines(content)) {
    const std::string_view t = text::trim(line);
    if (t.starts_with("import ") || t.starts_with("from ")) {
      ++imports;
      distinct.insert(t);
    }
  }
  return imports - distinct.size();
}

// Works in two passes: the first joins every line that is not an import into `body`, the second
// looks up each name from the "from ... import ..." lines in it. Import lines stay out of the body
// because each name would otherwise be found in its own import.
std::uint64_t unused_imports(std::string_view content) {
  const std::vector<std::string_view> lines = text_lines(content);
  std::string body;
  bool first = true;
  for (std::string_view line : lines) {
    const std::string_view t = text::trim(line);
    if (t.starts_with("import ") || t.starts_with("from ")) continue;
    // The line break put back between lines keeps the last word of one from fusing with the first
    // word of the next, which would hide both from the word search.
    if (!first) body += '\n';
    body += line;
    first = false;
  }
  std::uint64_t unused = 0;
  for (std::string_view line : lines) {
    const std::string_view t = text::trim(line);
    if (!t.starts_with("from ")) continue;
    const std::size_t at = t.find(" import ");
    if (at == std::string_view::npos) continue;
    // The 8 is the length of " import ", so "from a import b, c" is split from "b, c" onwards.
    for (std::string_view piece : split_commas(t.substr(at + 8))) {
      piece = text::trim(piece);
      // A star import gives no name to look for, and a piece with " as " is not a bare name, so
      // neither is judged.
      if (piece == "*" || piece.find(" as ") != std::string_view::npos) continue;
      // An empty piece (a trailing comma) is never found, so it counts.
      if (!contains_word(body, piece)) ++unused;
    }
  }
  return unused;
}

bool all_zero(const std::vector<FileMetricValue>& values) {
  return std::all_of(values.begin(), values.end(), [](const auto& v) { return v.value == 0; });
}

// A per-file check whose values must all be zero.
void add_zero_check(std::vector<ConsistencyCheck>& checks, std::string metric,
                    std::vector<FileMetricValue> values, std::string_view warning) {
  // With no readable file of the right type the check is left out of the report rather than listed
  // as passed.
  if (values.empty()) return;
  ConsistencyCheck check{std::move(metric), std::move(values), true, std::nullopt};
  // The test must read check.values, since `values` was moved from on the line above.
  check.consistent = all_zero(check.values);
  if (!check.consistent) check.warning = std::string(warning);
  checks.push_back(std::move(check));
}

// The two navigation checks compare HTML pages with each other, so they
// need at least two pages that could be read.
void add_html_checks(std::vector<ConsistencyCheck>& checks,
                     const std::vector<FileDecision>& decisions, ProjectTexts& texts) {
  std::vector<const FileDecision*> pages;
  for (const FileDecision& d : decisions)
    if (d.path.ends_with(".html")) pages.push_back(&d);
  // Pages are counted twice: here by path, which avoids needless reads, and again below once the
  // unreadable ones have dropped out.
  if (pages.size() < 2) return;

  std::vector<FileMetricValue> items;
  std::vector<FileMetricValue> links;
  for (const FileDecision* page : pages) {
    const auto& content = texts.at(page->path);
    if (!content) continue;
    // Every "<link" also counts as "<li".
    items.push_back({page->path, count_occurrences(*content, "<li")});
    links.push_back({page->path, count_occurrences(*content, "<link")});
  }
  if (items.size() < 2) return;

  // Dereferences both iterators, so the list must not be empty. The size test above ensures this
  // for `items`, and `links` gets an entry whenever `items` does.
  const auto range = [](const std::vector<FileMetricValue>& values) {
    auto [lo, hi] =
        std::minmax_element(values.begin(), values.end(),
                            [](const auto& a, const auto& b) { return a.value < b.value; });
    return std::pair{lo->value, hi->value};
  };
  const auto [item_min, item_max] = range(items);
  const auto [link_min, link_max] = range(links);

  // Item counts may differ by up to 2, so 5 and 7 pass but 5 and 8 do not; link counts must match
  // exactly. The limits were copied out beforehand, so moving the lists into the checks does not
  // affect them.
  ConsistencyCheck nav{"nav_item_count", std::move(items), item_max <= item_min + 2, std::nullopt};
  if (!nav.consistent)
    nav.warning =
        fmt::format("nav item counts vary from {} to {} across HTML files", item_min, item_max);
  ConsistencyCheck css{"css_link_count", std::move(links), link_max == link_min, std::nullopt};
  if (!css.consistent)
    css.warning =
        fmt::format("CSS link counts vary from {} to {} across HTML files", link_min, link_max);
  checks.push_back(std::move(nav));
  checks.push_back(std::move(css));
}

// A file kept whole by most-recent may lack symbols that other merged files
// import from it: the losing side's definitions are gone.
void add_cross_file_check(std::vector<ConsistencyCheck>& checks,
                          const std::vector<FileDecision>& decisions, ProjectTexts& texts) {
  // Holds an entry for each target examined, including those with nothing missing, so a passing
  // check still lists its files.
  std::vector<FileMetricValue> values;
  std::uint64_t total_missing = 0;
  // These views point into the paths of `decisions` and are read only while the warning is
  // formatted below.
  std::vector<std::string_view> affected;
  for (const FileDecision& target : decisions) {
    if (target.decision != "most-recent" || !target.path.ends_with(".py")) continue;
    const std::string_view module = stem_of(target.path);
    // Importers do not write "__init__" as the module name, so such a file has no prefix to search
    // for. The UTF-8 test matters because the module name goes into the warning text.
    if (module.empty() || module == "__init__" || !text::is_valid_utf8(module)) continue;
    const auto& merged = texts.at(target.path);
    if (!merged) continue;

    // For "pkg/util.py" the prefix is "from util import ", and only lines starting with exactly
    // that are examined.
    const std::string prefix = fmt::format("from {} import ", module);
    std::uint64_t missing = 0;
    for (const FileDecision& other : decisions) {
      if (other.path == target.path || !other.path.ends_with(".py")) continue;
      const auto& content = texts.at(other.path);
      if (!content) continue;
      for (std::string_view line : text_lines(*content)) {
        const std::string_view t = text::trim(line);
        if (!t.starts_with(prefix)) continue;
        for (std::string_view piece : split_commas(t.substr(prefix.size()))) {
          piece = text::trim(piece);
          if (piece.empty() || piece == "*" || piece.find(" as ") != std::string_view::npos)
            continue;
          // Counts once per importing piece, not per distinct symbol: two files importing the same
          // lost name add 2.
          if (merged->find(piece) == std::string::npos) ++missing;
        }
      }
    }
    values.push_back({target.path, missing});
    if (missing > 0) {
      total_missing += missing;
      affected.push_back(module);
    }
  }
  if (values.empty()) return;
  ConsistencyCheck check{"cross_file_reference_integrity", std::move(values), affected.empty(),
                         std::nullopt};
  if (!check.consistent) {
    check.warning = fmt::format(
        "{} symbol(s) imported from '{}' not found in merged version — content loss from "
        "most-recent "
        "strategy",
        total_missing, fmt::join(affected, "', '"));
  }
  checks.push_back(std::move(check));
}

std::vector<ConsistencyCheck> consistency_checks(const std::vector<FileDecision>& decisions,
                                                 const std::filesystem::path& root) {
  std::vector<ConsistencyCheck> checks;
  // One cache serves every check below, so they all judge the same text of a file even if it
  // changes on disk meanwhile.
  ProjectTexts texts(root);
  add_html_checks(checks, decisions, texts);

  std::vector<FileMetricValue> brackets;
  std::vector<FileMetricValue> definitions;
  std::vector<FileMetricValue> imports;
  std::vector<FileMetricValue> unused;
  for (const FileDecision& d : decisions) {
    if (const auto& content = texts.at(d.path)) {
      const auto counts = merge_checks::count_brackets(*content);
      // The counts are unsigned, so the smaller is taken from the larger; with 2 opens and 3
      // closes a plain opens - closes would wrap to a huge value instead of giving 1.
      brackets.push_back(
          {d.path, std::max(counts.opens, counts.closes) - std::min(counts.opens, counts.closes)});
    }
  }
  for (const FileDecision& d : decisions) {
    if (!is_code_extension(extension_of(d.path))) continue;
    if (const auto& content = texts.at(d.path))
      definitions.push_back({d.path, duplicate_definitions(*content)});
  }
  for (const FileDecision& d : decisions) {
    if (!ends_with_any(d.path, {".py", ".js", ".ts"})) continue;
    if (const auto& content = texts.at(d.path))
      imports.push_back({d.path, duplicate_imports(*content)});
  }
  for (const FileDecision& d : decisions) {
    if (!d.path.ends_with(".py")) continue;
    if (const auto& content = texts.at(d.path))
      unused.push_back({d.path, unused_imports(*content)});
  }

  add_zero_check(
      checks, "bracket_balance", std::move(brackets),
      "one or more merged files have unbalanced brackets — structural corruption likely");
  add_zero_check(checks, "duplicate_definitions", std::move(definitions),
                 "one or more files contain duplicate definitions (functions, classes, structs) — "
                 "likely merge corruption");
  add_zero_check(checks, "duplicate_imports", std::move(imports),
                 "one or more files contain duplicate import statements");
  add_zero_check(checks, "unused_imports", std::move(unused),
                 "one or more files contain unused imports");
  add_cross_file_check(checks, decisions, texts);
  return checks;
}

// Matches the metric names spelled out where the checks are built; a name changed on one side only
// falls through to 10. nav_item_count and css_link_count use that default on purpose of no entry
// of their own.
int penalty(std::string_view metric) {
  if (metric == "bracket_balance") return 25;
  if (metric == "duplicate_definitions") return 30;
  if (metric == "cross_file_reference_integrity") return 25;
  if (metric == "duplicate_imports") return 5;
  if (metric == "unused_imports") return 3;
  return 10;
}

// A share as a whole percentage, halves away from zero, saturated to the
// unsigned 32-bit range (not-a-number gives 0).
std::uint32_t percent(double share) {
  // std::round takes halves away from zero, so a share of 0.125 becomes 13.
  const double value = std::round(share * 100.0);
  // Written as a negation so that not-a-number, for which every comparison is false, also returns
  // 0.
  if (!(value > 0.0)) return 0;
  // Converting a double beyond the target's range is undefined behaviour, so large values are
  // caught before the cast.
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

}  // namespace

ConvergenceQualityReport build_quality_report(std::vector<FileDecision> decisions,
                                              const std::filesystem::path& root, bool applied,
                                              std::uint64_t total_conflicts,
                                              std::uint64_t total_resolutions) {
  ConvergenceQualityReport report;
  // For a run that was not applied the list stays empty, so consistency costs no points and the
  // summary shows 0 issues.
  if (applied) report.consistency_checks = consistency_checks(decisions, root);

  double min_confidence = std::numeric_limits<double>::infinity();
  double sum = 0.0;
  std::size_t count = 0;
  for (const FileDecision& d : decisions) {
    if (!d.confidence) continue;
    if (*d.confidence < min_confidence) min_confidence = *d.confidence;
    sum += *d.confidence;
    ++count;
  }
  // Without any confidence value both figures become 1.0, which avoids dividing by zero, costs no
  // points and leaves the confidence part out of the summary.
  if (count == 0) {
    report.min_confidence = 1.0;
    report.avg_confidence = 1.0;
  } else {
    // The minimum is still infinite when each value present was not-a-number, since no comparison
    // with one succeeds; 1.0 replaces it.
    report.min_confidence = std::isinf(min_confidence) ? 1.0 : min_confidence;
    report.avg_confidence = sum / static_cast<double>(count);
  }

  // Every step below only lowers the score, so capping the unresolved count
  // changes nothing but keeps huge counts from overflowing.
  const std::uint64_t unresolved =
      total_conflicts >= total_resolutions ? total_conflicts - total_resolutions : 0;
  // Each unresolved conflict costs 15: with 5 conflicts and 3 resolutions the score starts at 70.
  // It is signed because it can drop as low as -1400 before the final clamp.
  std::int64_t score =
      100 - 15 * static_cast<std::int64_t>(std::min<std::uint64_t>(unresolved, 100));
  std::uint64_t issues = 0;
  for (const ConsistencyCheck& check : report.consistency_checks) {
    if (check.consistent) continue;
    // The deduction applies once per failed check, however many files are at fault.
    score -= penalty(check.metric);
    ++issues;
  }
  // The two deductions add up: a minimum of 0.8 costs 10 and one of 0.4 costs 25, while exactly
  // 0.85 costs nothing. One unresolved conflict, a failed duplicate_imports check and a minimum of
  // 0.8 together leave 100 - 15 - 5 - 10 = 70.
  if (report.min_confidence < 0.85) score -= 10;
  if (report.min_confidence < 0.5) score -= 15;
  report.quality_score = static_cast<std::uint32_t>(std::clamp<std::int64_t>(score, 0, 100));

  // These tallies count files by their decision text, whereas the score used the conflict totals
  // passed in, so the two can differ. A decision matching none of the names appears only in the
  // processed total.
  std::uint64_t auto_merged = 0;
  std::uint64_t by_strategy = 0;
  std::uint64_t unresolved_files = 0;
  for (const FileDecision& d : decisions) {
    if (d.decision == "auto-merged") ++auto_merged;
    if (d.decision == "auto-resolved" || d.decision == "most-recent") ++by_strategy;
    // An escalated file is as unsettled as one left in conflict.
    if (d.decision == "conflict-unresolved" || d.decision == "escalated") ++unresolved_files;
  }
  report.summary = fmt::format(
      "{} file(s) processed: {} auto-merged, {} resolved by strategy, {} unresolved conflict(s), "
      "{} "
      "consistency issue(s)",
      decisions.size(), auto_merged, by_strategy, unresolved_files, issues);
  if (report.min_confidence < 1.0) {
    report.summary += fmt::format(" — confidence: min={}% avg={}%", percent(report.min_confidence),
                                  percent(report.avg_confidence));
  }
  // The move comes last because the checks, the confidence loop and the summary all read
  // `decisions`.
  report.file_decisions = std::move(decisions);
  return report;
}

}  // namespace zorv
