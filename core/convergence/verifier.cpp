#include "core/convergence/verifier.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/analyzers/rust_lang.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/import_merge.hpp"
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

// How the delimiter check reads a language: what starts a comment and
// which quotes open strings. Brackets inside strings and comments do not
// count.
struct Lexicon {
  bool hash_comment = false;      // Python: "#" starts a comment, "//" is floor division
  bool slash_comment = false;     // "//" and "/* ... */" comments
  bool triple_quotes = false;     // Python strings spanning lines
  bool backtick_strings = false;  // Go raw strings and JavaScript template literals
  bool lifetimes = false;         // Rust: 'a is a lifetime or label, not a quote
};

Lexicon lexicon_for(std::string_view language) {
  Lexicon l;
  if (language == "python") {
    l.hash_comment = true;
    l.triple_quotes = true;
  } else {
    l.slash_comment = true;
    l.backtick_strings = language == "go" || language == "typescript" || language == "javascript";
    l.lifetimes = language == "rust";
  }
  return l;
}

// The length of the UTF-8 sequence a byte starts (1 for a stray byte).
std::size_t utf8_length(unsigned char c) {
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// At a Rust "'": the length of the char literal starting there, or 0 when
// the quote begins a lifetime or a loop label.
std::size_t rust_char_literal(std::string_view line, std::size_t at) {
  std::size_t k = at + 1;
  if (k >= line.size()) return 0;
  if (line[k] == '\\') {
    for (k += 2; k < line.size(); ++k)
      if (line[k] == '\'') return k - at + 1;
    return 0;
  }
  k += utf8_length(static_cast<unsigned char>(line[k]));
  return k < line.size() && line[k] == '\'' ? k - at + 1 : 0;
}

CheckResult delimiters(const std::vector<std::string_view>& lines, const Lexicon& lex) {
  struct Open {
    char c;
    std::size_t line;
  };
  std::vector<Open> stack;
  // Open across lines: a block comment, a Python triple-quoted string (its
  // quote character), a backtick string.
  bool in_block_comment = false;
  char in_triple = 0;
  bool in_backtick = false;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::size_t no = k + 1;
    const std::string_view line = lines[k];
    char quote = 0;  // an open one-line string
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      const auto at = [&](std::string_view s) { return line.substr(i, s.size()) == s; };
      if (in_block_comment) {
        if (at("*/")) {
          in_block_comment = false;
          ++i;
        }
        continue;
      }
      if (in_triple) {
        if (c == '\\') {
          ++i;
        } else if (at(std::string(3, in_triple))) {
          in_triple = 0;
          i += 2;
        }
        continue;
      }
      if (in_backtick || quote) {
        if (c == '\\') {
          ++i;
        } else if (in_backtick && c == '`') {
          in_backtick = false;
        } else if (c == quote) {
          quote = 0;
        }
        continue;
      }
      if (lex.hash_comment && c == '#') break;
      if (lex.slash_comment && at("//")) break;
      if (lex.slash_comment && at("/*")) {
        in_block_comment = true;
        ++i;
        continue;
      }
      if (lex.triple_quotes && (at("\"\"\"") || at("'''"))) {
        in_triple = c;
        i += 2;
        continue;
      }
      if (lex.backtick_strings && c == '`') {
        in_backtick = true;
        continue;
      }
      if (c == '\'' && lex.lifetimes) {
        if (const std::size_t len = rust_char_literal(line, i)) i += len - 1;
        continue;
      }
      if (c == '\'' || c == '"') {
        quote = c;
        continue;
      }
      if (c == '(' || c == '[' || c == '{') {
        stack.push_back({c, no});
      } else if (c == ')' || c == ']' || c == '}') {
        const char want = c == ')' ? '(' : c == ']' ? '[' : '{';
        if (stack.empty())
          return failure(
              {fmt::format("Unbalanced delimiter: unexpected '{}' at line {} with no matching opener", c, no)});
        if (stack.back().c != want)
          return failure({fmt::format(
              "Unbalanced delimiter: found '{}' at line {} but expected closing for '{}' opened at line {}", c, no,
              stack.back().c, stack.back().line)});
        stack.pop_back();
      }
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

// Whether one of the decorator lines above the definition's header passes.
bool decorated_with(std::string_view content, auto&& pred) {
  for (auto line : merge_lines(content)) {
    const auto t = text::trim(line);
    if (!t.starts_with("@")) break;
    if (pred(t)) return true;
  }
  return false;
}

// The receiver type of a Go method header "func (r *T[K]) Name(...)".
std::string go_receiver(std::string_view header) {
  const std::size_t close = header.find(')');
  if (!header.starts_with("func (") || close == std::string_view::npos) return {};
  auto recv = text::trim(header.substr(6, close - 6));
  if (const auto sp = recv.rfind(' '); sp != std::string_view::npos) recv = text::trim(recv.substr(sp + 1));
  while (recv.starts_with("*")) recv.remove_prefix(1);
  return std::string(recv.substr(0, recv.find('[')));
}

// A Rust impl header "impl<T> Trait<T> for Type<T> {" read as "Trait<T> for
// Type<T>"; empty for an inherent impl, of which a type may have many.
std::string rust_trait_impl(std::string_view header) {
  auto h = text::trim(header.substr(0, header.find('{')));
  if (h.starts_with("unsafe ")) h = text::trim(h.substr(7));
  h.remove_prefix(4);
  if (h.starts_with("<")) h = text::trim(RustAnalyzer::skip_generics(h));
  const std::size_t where = h.find(" where ");
  if (where != std::string_view::npos) h = h.substr(0, where);
  if (h.find(" for ") == std::string_view::npos) return {};
  return analyzer_detail::one_line(h);
}

}  // namespace

std::optional<std::string> definition_identity(const Definition& d, std::string_view language) {
  if (d.name.empty() || d.name == "_") return std::nullopt;
  const auto header_line = [&](std::string_view starts) -> std::string_view {
    for (auto line : merge_lines(d.content)) {
      const auto t = RustAnalyzer::strip_visibility(text::trim(line));
      if (starts.empty() ? !(t.starts_with("#[") || t.starts_with("@") || t.empty()) : t.starts_with(starts))
        return t;
    }
    return {};
  };
  if (language == "go" && d.kind == "function") {
    const auto header = header_line("func ");
    if (const auto recv = go_receiver(header); !recv.empty()) return recv + "." + d.name;
    if (d.name == "init") return std::nullopt;
  }
  if (language == "rust") {
    if (d.kind == "extern") return std::nullopt;
    std::string key = d.name;
    if (d.kind == "impl") {
      key = rust_trait_impl(header_line(""));
      if (key.empty()) return std::nullopt;
    }
    std::string cfg;
    for (auto line : merge_lines(d.content)) {
      const auto t = text::trim(line);
      if (!t.starts_with("#[")) break;
      if (t.starts_with("#[cfg(") || t.starts_with("#[cfg_attr(")) cfg += " " + std::string(t);
    }
    return key + cfg;
  }
  if (language == "python" && decorated_with(d.content, [](std::string_view t) {
        return t == "@overload" || t.ends_with(".overload");
      }))
    return std::nullopt;
  if ((language == "typescript" || language == "javascript") && d.kind == "function") {
    const auto lines = merge_lines(d.content);
    if (!lines.empty() && text::trim(lines.back()).ends_with(";") && d.content.find('{') == std::string::npos)
      return std::nullopt;
  }
  return d.name;
}

namespace {

CheckResult definitions(const LanguageAnalyzer& analyzer, std::string_view merged) {
  const auto defs = analyzer.extract_definitions(merged);
  if (defs.size() < 2) return pass();
  const std::string language = analyzer.name();
  // Sorted by name so the messages come in a stable order.
  std::map<std::string, std::vector<std::string>> by_name;
  for (const auto& d : defs)
    if (auto key = definition_identity(d, language)) by_name[*key].push_back(d.kind);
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

// How often each name is defined, by name and kind (a name may stand for
// things of different kinds, as the definitions check allows).
std::map<std::pair<std::string, std::string>, std::size_t> definition_counts(const LanguageAnalyzer& analyzer,
                                                                             std::string_view content) {
  std::map<std::pair<std::string, std::string>, std::size_t> counts;
  const std::string language = analyzer.name();
  for (const auto& d : analyzer.extract_definitions(content))
    if (auto key = definition_identity(d, language)) ++counts[{std::move(*key), d.kind}];
  return counts;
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

// How often each name is bound by the file's imports. Python may bind a
// name again to the same thing, so there it is the number of different
// sources; elsewhere a second import of one name is an error, so every
// binding counts.
std::map<std::string, std::size_t> import_binding_counts(const LanguageAnalyzer& analyzer,
                                                         std::string_view file_path, std::string_view text) {
  const ImportLanguage language = import_language_for_path(file_path);
  std::vector<std::string> lines;
  for (const auto& i : analyzer.extract_imports(text)) {
    for (std::string_view line : merge_lines(i.text)) lines.emplace_back(line);
  }
  std::map<std::string, std::set<std::string>> sources;
  std::map<std::string, std::size_t> counts;
  for (const std::string& statement : import_statement_texts(lines, language)) {
    const auto bindings = import_bindings(statement, language);
    if (!bindings) continue;
    for (const ImportBinding& b : *bindings) {
      if (b.name.empty() || b.name == "_" || b.name == "*") continue;
      if (language == ImportLanguage::Python) {
        sources[b.name].insert(b.source);
        counts[b.name] = sources[b.name].size();
      } else {
        ++counts[b.name];
      }
    }
  }
  return counts;
}

}  // namespace

std::string line_merge_problem(std::string_view file_path, std::string_view base, std::string_view left,
                               std::string_view right, std::string_view merged) {
  const auto analyzer = analyzer_for_path(file_path);
  if (analyzer->name() == "generic") return {};
  const std::array<std::string_view, 3> inputs = {base, left, right};

  const Lexicon lex = lexicon_for(analyzer->name());
  const CheckResult brackets = delimiters(merge_lines(merged), lex);
  if (brackets.kind == Kind::Failure &&
      std::all_of(inputs.begin(), inputs.end(),
                  [&](std::string_view v) { return delimiters(merge_lines(v), lex).kind != Kind::Failure; }))
    return fmt::format("the merged file's brackets do not balance although each version's do ({}); merge the "
                       "edits by hand",
                       fmt::join(brackets.messages, "; "));

  const auto before = std::array{definition_counts(*analyzer, base), definition_counts(*analyzer, left),
                                 definition_counts(*analyzer, right)};
  const auto count_in = [](const auto& counts, const auto& key) {
    const auto it = counts.find(key);
    return it == counts.end() ? std::size_t{0} : it->second;
  };
  std::vector<std::string> problems;
  for (const auto& [key, count] : definition_counts(*analyzer, merged)) {
    if (count < 2) continue;
    const std::size_t most = std::max({count_in(before[0], key), count_in(before[1], key), count_in(before[2], key)});
    if (count <= most) continue;
    const std::string& name = key.first;
    if (count_in(before[0], key) == 0 && count_in(before[1], key) > 0 && count_in(before[2], key) > 0) {
      problems.push_back(fmt::format(
          "both sides add a definition of '{}', which the merged file would hold {} times; keep one by hand", name,
          count));
    } else {
      problems.push_back(fmt::format(
          "the merged file would define '{}' {} times, more often than the base or either side; keep one by hand",
          name, count));
    }
  }
  // Imports far apart merge clean line by line; one name bound twice (or,
  // in Python, to two things) is the same fault as a doubled definition.
  const auto bound_before = std::array{import_binding_counts(*analyzer, file_path, base),
                                       import_binding_counts(*analyzer, file_path, left),
                                       import_binding_counts(*analyzer, file_path, right)};
  for (const auto& [name, count] : import_binding_counts(*analyzer, file_path, merged)) {
    if (count < 2) continue;
    if (count <= std::max({count_in(bound_before[0], name), count_in(bound_before[1], name),
                           count_in(bound_before[2], name)}))
      continue;
    problems.push_back(fmt::format(
        "the merged file's imports would bind '{}' {} times, more often than the base or either side; keep one "
        "by hand",
        name, count));
  }
  return fmt::format("{}", fmt::join(problems, "; "));
}

VerificationResult HardenedVerifier::verify(std::string_view merged, std::string_view file_path) const {
  const auto lines = merge_lines(merged);
  const auto analyzer = analyzer_for_path(file_path);
  const bool generic = analyzer->name() == "generic";

  std::array<CheckResult, 6> checks = {
      conflict_markers(lines),
      empty_code_file(lines, file_path),
      generic ? pass() : delimiters(lines, lexicon_for(analyzer->name())),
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
