/*
 * Checks that a merged text brings in nothing that its base, left and right inputs did not write.
 * A definition whose name no input has fails the check outright, while lines are traced one by one
 * and fail it when more than a threshold stay untraced. A line is tried first as normalised text,
 * then as a folded import or derive, with its separator changed, as a blend of both sides, by edit
 * distance, and last as part of a re-laid statement. All steps read lines, imports and definitions
 * through one MergeTexts, and the two costlier indexes are built when a line first needs them.
 */
#include "core/convergence/traceability.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/decorators.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/import_merge.hpp"
#include "core/convergence/line_items.hpp"
#include "core/convergence/merge_texts.hpp"
#include "core/convergence/types.hpp"
#include "core/foundation/language.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool one_of(std::string_view t, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), t) != list.end();
}


// The "* " needs its blank, so that a statement such as "*p = 1;" is not taken for the inside of a
// block comment.
bool c_comment(std::string_view t) { return starts(t, "//") || starts(t, "/*") || starts(t, "* ") || t == "*/"; }

// Cuts the 9 characters of "#[derive(" and the 2 of ")]": for "#[derive(Clone, Debug)]", 23 long,
// it splits the 12 from offset 9, "Clone, Debug". The line must have passed is_derive_line, since
// on one shorter than 9 substr would throw.
std::vector<std::string> derive_traits(std::string_view line) {
  const auto t = text::trim(line);
  return analyzer_detail::split_trim(t.substr(9, t.size() - 11), ",");
}

// The merged lines that a fold of input statements wrote: an import
// statement every binding of which some input import makes (two imports of
// one module folded into one), and a derive attribute every trait of which
// some input derive names. Such a line is new text, but traced by its parts.
std::vector<bool> traced_by_parts(const TraceabilityInput& input, MergeTexts& texts, std::size_t line_count) {
  std::vector<bool> traced(line_count, false);
  const Language language = language_for_path(input.file_path);
  std::vector<ImportBinding> bindings;
  std::unordered_set<std::string> traits;
  // Bindings and traits are pooled over all three inputs, so a merged line may draw its parts from
  // several of them: "from m import a" on the left and "from m import b" on the right together
  // account for "from m import a, b".
  for (const std::string* text : {&input.base, &input.left, &input.right}) {
    if (language != Language::Unknown) {
      for (const auto& u : texts.import_units(*text)) {
        if (auto b = import_bindings(u.content, language)) bindings.insert(bindings.end(), b->begin(), b->end());
      }
    }
    for (auto line : texts.lines(*text))
      if (is_derive_line(line))
        for (auto& t : derive_traits(line)) traits.insert(std::move(t));
  }
  if (language != Language::Unknown) {
    for (const auto& u : texts.import_units(input.merged)) {
      const auto b = import_bindings(u.content, language);
      // An import that yields no bindings is left to the line checks; all_of over an empty list is
      // true and would mark it as traced.
      if (!b || b->empty()) continue;
      const bool known = std::all_of(b->begin(), b->end(), [&](const ImportBinding& x) {
        return std::find(bindings.begin(), bindings.end(), x) != bindings.end();
      });
      if (!known) continue;
      // The unit's lines are used as 0-based with the end excluded, so an import spread over
      // several lines is marked on each of them.
      for (auto k = u.start_line; k < u.end_line && k < line_count; ++k) traced[k] = true;
    }
  }
  const auto& lines = texts.lines(input.merged);
  for (std::size_t k = 0; k < lines.size() && k < line_count; ++k) {
    if (!is_derive_line(lines[k])) continue;
    const auto mine = derive_traits(lines[k]);
    // As with imports, an empty derive list must not count as traced merely because all_of has
    // nothing to refuse.
    if (!mine.empty() && std::all_of(mine.begin(), mine.end(), [&](const std::string& t) { return traits.count(t); }))
      traced[k] = true;
  }
  return traced;
}

// A line that merges one base line with a left and a right line that both
// extend it (items appended to its lists): new text, but made of theirs.
// The inputs' first lines of each indentation and leading word, the only
// ones such a line is made of, are indexed at the first line that asks.
class SideItems {
 public:
  SideItems(const TraceabilityInput& input, MergeTexts& texts) : input_(input), texts_(texts) {}

  // Looks up the input lines that share this line's indentation and leading word, and tries every
  // base, left and right triple in both orders of the sides until one merges to exactly this line.
  // When an input has no such line its list is empty, the loops do not run and the answer is
  // false.
  bool merge(std::string_view line) {
    const auto mine = lead(line);
    if (mine.second.empty()) return false;
    if (!made_) make();
    const auto found = like_.find(mine);
    if (found == like_.end()) return false;
    const auto& like = found->second;
    for (auto b : like[0])
      for (auto l : like[1])
        for (auto r : like[2])
          for (bool left_first : {true, false}) {
            std::size_t positional = 0;
            if (merge_line_items(b, l, r, left_first, positional) == std::optional<std::string>(line)) return true;
          }
    return false;
  }

 private:
  // Bounds the work for one merged line: at most 6 * 6 * 6 triples in 2 orders, 432 merges.
  // Further lines with the same lead are dropped in make().
  static constexpr std::size_t kMost = 6;  // lines of one lead an input gives

  using Lead = std::pair<std::size_t, std::string_view>;
  struct LeadHash {
    std::size_t operator()(const Lead& l) const { return std::hash<std::string_view>{}(l.second) ^ l.first; }
  };

  // Indentation is counted in characters as written, so a tab counts as one and does not match the
  // blanks it may look like. The word is a view into the line.
  static Lead lead(std::string_view l) {
    const auto t = text::trim_start(l);
    return {l.size() - t.size(), analyzer_detail::ident_prefix(t, "_$")};
  }

  void make() {
    made_ = true;
    const std::array<const std::string*, 3> sides = {&input_.base, &input_.left, &input_.right};
    for (std::size_t s = 0; s < 3; ++s)
      for (auto l : texts_.lines(*sides[s])) {
        const Lead at = lead(l);
        if (at.second.empty()) continue;
        // The array index is the input's place in `sides`: 0 base, 1 left, 2 right, the order in
        // which merge() reads it.
        auto& held = like_[at][s];
        if (held.size() < kMost) held.push_back(l);
      }
  }

  const TraceabilityInput& input_;
  MergeTexts& texts_;
  bool made_ = false;
  // Keys and lists are views into the inputs' lines, so the text behind those lines must outlive
  // this object.
  std::unordered_map<Lead, std::array<std::vector<std::string_view>, 3>, LeadHash> like_;
};

// Runs of merged lines that write, but for blanks and line breaks, what a
// run of lines of one input writes: a statement laid out over other lines
// (a call's arguments broken over lines, or joined onto one). New lines,
// but text an input wrote. The inputs' runs are read at the first line
// that needs them.
class RelaidLines {
 public:
  RelaidLines(const TraceabilityInput& input, MergeTexts& texts) : input_(input), texts_(texts) {}

  bool traces(const std::vector<std::string_view>& merged, std::size_t k) {
    if (!made_) make();
    for (std::size_t from = k >= kRun ? k - kRun + 1 : 0; from <= k; ++from) {
      std::string run;
      for (std::size_t to = from; to < merged.size() && to < from + kRun; ++to) {
        run += visible(merged[to]);
        // A run that ends before line k says nothing about that line, and a very short one could
        // match by chance.
        if (to >= k && run.size() >= kLeast && runs_.contains(run)) return true;
      }
    }
    return false;
  }

 private:
  static constexpr std::size_t kRun = 8;    // lines a run may have
  static constexpr std::size_t kLeast = 8;  // visible characters it must have

  static std::string visible(std::string_view line) {
    std::string out;
    for (char c : line) {
      if (c != ' ' && c != '\t' && c != '\r') out += c;
    }
    return out;
  }

  // Stores every run of 1 to 8 consecutive lines of each input, up to 8 strings for each line.
  // That cost is why it waits for a line that nothing cheaper has traced.
  void make() {
    made_ = true;
    for (const std::string* text : {&input_.base, &input_.left, &input_.right}) {
      const auto& lines = texts_.lines(*text);
      for (std::size_t from = 0; from < lines.size(); ++from) {
        std::string run;
        for (std::size_t to = from; to < lines.size() && to < from + kRun; ++to) {
          run += visible(lines[to]);
          if (run.size() >= kLeast) runs_.insert(run);
        }
      }
    }
  }

  const TraceabilityInput& input_;
  MergeTexts& texts_;
  bool made_ = false;
  std::unordered_set<std::string> runs_;
};

}  // namespace

// Tells whether a line is too common to trace. Such lines are skipped in the inputs and in the
// merged text alike, so they are neither counted as checked nor found among the known lines. Blank
// lines and lone brackets fall under the length test. For C and unknown languages just the shared
// list applies, so a comment there counts as content.
bool is_trivial(std::string_view line, std::string_view file_path) {
  const auto t = text::trim(line);
  if (t.size() < 2) return true;
  if (one_of(t, {"};", "},", "})", "];", "],", ");", "),", "});", "...", "pass", "else:", "break", "else {",
                 "} else", "return", "break;", "return;", "} else {", "continue", "continue;"}))
    return true;
  switch (language_for_path(file_path)) {
    case Language::Python: return starts(t, "#") || one_of(t, {"try:", "raise", "except:", "finally:"});
    case Language::Rust:
      return c_comment(t) || one_of(t, {"None", "None;", "loop {", "Ok(())", "Ok(());", "unsafe {"});
    case Language::Go: return c_comment(t) || t == "default:";
    case Language::TypeScript:
    case Language::JavaScript: return c_comment(t) || one_of(t, {"default:", "default: {"});
    case Language::C:
    case Language::Unknown: break;
  }
  return false;
}

// Drops leading and trailing whitespace and turns each inner run of it into one blank: "  a  =  1
// " becomes "a = 1". Lines that differ just in indentation or spacing therefore compare equal.
std::string normalize_line(std::string_view line) {
  std::string out;
  // ASCII lines, nearly all of code, are split without decoding.
  if (std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
      while (i < line.size() && text::is_whitespace(static_cast<unsigned char>(line[i]))) ++i;
      const std::size_t start = i;
      while (i < line.size() && !text::is_whitespace(static_cast<unsigned char>(line[i]))) ++i;
      // Reached when only trailing whitespace was left; going on would append a blank to the
      // result.
      if (i == start) break;
      if (!out.empty()) out += ' ';
      out.append(line.substr(start, i - start));
    }
    return out;
  }
  std::string word;
  for (char32_t c : text::decode_utf8(line)) {
    if (text::is_whitespace(c)) {
      if (!word.empty()) {
        if (!out.empty()) out += ' ';
        out += word;
        word.clear();
      }
    } else {
      text::append_utf8(word, c);
    }
  }
  // The last word has no whitespace after it to flush it inside the loop.
  if (!word.empty()) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// One minus the edit distance over the longer length: "foo(a)" and "foo(b)" differ by one edit in
// 6 bytes, giving about 0.83. The early returns also keep the division from meeting two empty
// strings.
double line_similarity(std::string_view a, std::string_view b) {
  if (a == b) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Two-row Levenshtein over bytes.
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  // Turning an empty prefix of `a` into the first j bytes of `b` takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    // After the swap `prev` holds the row just filled, which is why the distance is read from
    // `prev` below.
    std::swap(prev, cur);
  }
  const double d = static_cast<double>(prev[b.size()]);
  return 1.0 - d / static_cast<double>(std::max(a.size(), b.size()));
}

// For a caller with no MergeTexts at hand: makes one for the file's path that lasts for this
// single check.
TraceabilityReport validate_no_additions_with_threshold(const TraceabilityInput& input, std::uint64_t threshold) {
  MergeTexts texts(input.file_path);
  return validate_no_additions_with_threshold(input, threshold, texts);
}

TraceabilityReport validate_no_additions_with_threshold(const TraceabilityInput& input, std::uint64_t threshold,
                                                        MergeTexts& texts) {
  TraceabilityReport report;
  report.file_path = input.file_path;
  report.threshold = threshold;

  // Definitions are compared by name alone. One that was moved or had its body changed is not
  // novel here; its lines are still checked below. A single novel name fails the report whatever
  // the threshold.
  std::unordered_set<std::string> input_names;
  for (const std::string* text : {&input.base, &input.left, &input.right})
    for (const auto& d : texts.definitions(*text)) input_names.insert(d.name);
  for (const auto& d : texts.definitions(input.merged)) {
    if (d.name.empty() || input_names.count(d.name)) continue;
    report.novel_units.push_back(NovelUnit{d.name, d.kind, {d.start_line, d.end_line}});
  }

  struct Source {
    const char* label;
    std::vector<std::pair<std::string, std::string_view>> lines;  // normalised, unchanged
  };
  std::array<Source, 3> sources = {Source{"base", {}}, Source{"left", {}}, Source{"right", {}}};
  const std::array<const std::string*, 3> sides = {&input.base, &input.left, &input.right};
  std::unordered_set<std::string> known;
  for (std::size_t s = 0; s < 3; ++s) {
    for (auto line : texts.lines(*sides[s])) {
      if (is_trivial(line, input.file_path)) continue;
      auto norm = normalize_line(line);
      // Inserted before the move on the next line, which leaves `norm` without its text.
      known.insert(norm);
      sources[s].lines.emplace_back(std::move(norm), line);
    }
  }

  const auto& merged_lines = texts.lines(input.merged);
  const std::vector<bool> folded = traced_by_parts(input, texts, merged_lines.size());
  RelaidLines relaid(input, texts);
  SideItems side_items(input, texts);
  for (std::size_t k = 0; k < merged_lines.size(); ++k) {
    const auto line = merged_lines[k];
    if (is_trivial(line, input.file_path)) continue;
    ++report.lines_checked;
    const auto norm = normalize_line(line);
    // A list's separator is not content: an entry that a merge made
    // non-last gains a comma (an X-macro's entry its line continuation),
    // one that became last loses it or ends the list (a Java enum's ";").
    std::string_view entry = norm;
    for (const std::string_view sep : {",", ";", "\\"})
      if (entry.ends_with(sep)) {
        entry = text::trim_end(entry.substr(0, entry.size() - sep.size()));
        break;
      }
    // A trivial entry is not among the known lines, so one that gained a comma has to be accepted
    // here: in Rust "None," is not trivial itself, but "None" is.
    bool separated = entry.size() < norm.size() && is_trivial(entry, input.file_path) && norm.ends_with(',');
    // Tries the entry with each other ending an input may have given it: a merged "Blue," is
    // traced by an input's "Blue;" or plain "Blue". The line's own form is left out because
    // `known` is asked for it below.
    for (const std::string_view sep : {"", ",", ";", " \\", "\\"}) {
      const std::string other = std::string(entry) + std::string(sep);
      separated = separated || (other != norm && known.count(other) > 0);
    }
    // The blend of both sides stands last so that its index and its many merges are spent only on
    // lines the cheaper tests did not settle.
    if (known.count(norm) || folded[k] || separated || side_items.merge(line)) {
      ++report.lines_passed;
      continue;
    }
    double best = 0.0;
    const char* best_label = nullptr;
    std::string_view best_line;
    bool done = false;
    for (const auto& src : sources) {
      for (const auto& [candidate, original] : src.lines) {
        // The lengths alone bound the similarity: a line that cannot beat
        // the best one found is not compared byte by byte.
        const std::size_t longer = std::max(norm.size(), candidate.size());
        const std::size_t shorter = std::min(norm.size(), candidate.size());
        // With a best of 0.8, a 15-byte candidate for a 20-byte line can reach 0.75 at most and is
        // skipped.
        if (longer > 0 && 1.0 - static_cast<double>(longer - shorter) / static_cast<double>(longer) <= best) continue;
        const double sim = line_similarity(norm, candidate);
        // Strictly greater, so on a tie the earlier source keeps the match, in the order base,
        // left, right.
        if (sim > best) {
          best = sim;
          best_label = src.label;
          best_line = original;
        }
        if (sim == 1.0) {
          done = true;
          break;
        }
      }
      if (done) break;
    }
    // A similarity of 0.9 lets through small edits, such as one changed byte in a line of 20
    // (0.95). The search for a re-laid statement runs only below that.
    if (best >= 0.9 || relaid.traces(merged_lines, k)) {
      ++report.lines_passed;
      continue;
    }
    UntracedLine u;
    u.line_number = k + 1;
    u.content = std::string(line);
    u.best_similarity = best;
    // No label means that no input line scored above zero; the match fields then keep their
    // defaults.
    if (best_label) {
      u.best_match_source = best_label;
      u.best_match_content = std::string(best_line);
    }
    report.untraced_lines.push_back(std::move(u));
  }

  // The threshold is the number of untraced lines still tolerated: with 3, three pass and a fourth
  // fails. They are listed in the report either way.
  const bool too_many = report.untraced_lines.size() > threshold;
  report.verdict = (!report.novel_units.empty() || too_many) ? TraceabilityVerdict::Fail : TraceabilityVerdict::Pass;

  std::vector<std::string> summary;
  if (!report.novel_units.empty()) {
    std::string names;
    for (std::size_t k = 0; k < report.novel_units.size(); ++k) {
      if (k) names += ", ";
      names += report.novel_units[k].name;
    }
    summary.push_back(fmt::format("TIER 1 FAIL: {} novel definition(s) not in any input: {}",
                                  report.novel_units.size(), names));
  }
  if (too_many) {
    summary.push_back(fmt::format("TIER 2 FAIL: {} untraced line(s) out of {} checked (threshold: {})",
                                  report.untraced_lines.size(), report.lines_checked, threshold));
    const std::size_t shown = std::min<std::size_t>(5, report.untraced_lines.size());
    for (std::size_t k = 0; k < shown; ++k) {
      const auto& u = report.untraced_lines[k];
      // Cut by characters and not bytes, so that a multi-byte character is not split in the
      // message.
      const std::string_view content =
          text::count_chars(u.content) > 60 ? text::prefix_chars(u.content, 60) : std::string_view(u.content);
      summary.push_back(fmt::format("  Line {}: {} (best match: {:.0f}%)", u.line_number, quote_literal(content),
                                    u.best_similarity * 100.0));
    }
    if (report.untraced_lines.size() > 5)
      summary.push_back(fmt::format("  ... and {} more", report.untraced_lines.size() - 5));
  }
  // Each failing tier has added a line by now, so an empty list coincides with the Pass verdict.
  if (summary.empty()) {
    report.summary = fmt::format("PASS: all {} content lines traceable to inputs", report.lines_checked);
  } else {
    for (std::size_t k = 0; k < summary.size(); ++k) {
      if (k) report.summary += '\n';
      report.summary += summary[k];
    }
  }
  return report;
}

}  // namespace zorv
