#include "core/convergence/rule_order.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/convergence/diff3.hpp"
#include "core/foundation/language.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

enum class Rules { None, LastPattern, Ignore, Nginx, Apache };

Rules rules_of(std::string_view path, std::string_view text) {
  const std::string_view name = path_file_name(path);
  if (name == "CODEOWNERS" || name == ".gitattributes") return Rules::LastPattern;
  if (name.starts_with('.') && name.ends_with("ignore")) return Rules::Ignore;
  if (name == ".htaccess" || (path_extension(path) == "conf" && text.find("RewriteRule ") != std::string_view::npos))
    return Rules::Apache;
  if (path_extension(path) == "conf" && text.find("location ") != std::string_view::npos) return Rules::Nginx;
  return Rules::None;
}

bool word_is(std::string_view t, std::string_view word) {
  return t.starts_with(word) && (t.size() == word.size() || t[word.size()] == ' ' || t[word.size()] == '\t');
}

// Whether a trimmed line is a rule whose place among the others matters.
bool is_rule(Rules kind, std::string_view t) {
  switch (kind) {
    case Rules::LastPattern:
    case Rules::Ignore: return !t.empty() && !t.starts_with('#');
    case Rules::Nginx: return word_is(t, "location") || word_is(t, "rewrite");
    case Rules::Apache:
      return word_is(t, "RewriteRule") || word_is(t, "RewriteCond") || word_is(t, "RedirectMatch") ||
             word_is(t, "Redirect");
    case Rules::None: return false;
  }
  return false;
}

bool glob(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

// Whether two path patterns (gitignore syntax) can never match one path:
// both rooted with a literal folder where they part ("/infra/" and
// "/mobile/"), or both a literal ending neither of which ends the other
// ("*.psd" and "*.mp4").
bool disjoint(std::string_view a, std::string_view b) {
  const auto suffix = [](std::string_view p) -> std::optional<std::string_view> {
    if (!p.starts_with('*') || p.find('/') != std::string_view::npos || glob(p.substr(1))) return std::nullopt;
    return p.substr(1);
  };
  if (const auto sa = suffix(a), sb = suffix(b); sa && sb) return !sa->ends_with(*sb) && !sb->ends_with(*sa);
  const auto rooted = [](std::string_view p) { return p.find('/') < p.size() - 1; };
  if (!rooted(a) || !rooted(b)) return false;
  const auto segments = [](std::string_view p) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at < p.size();) {
      const std::size_t end = std::min(p.find('/', at), p.size());
      if (end > at) out.push_back(p.substr(at, end - at));
      at = end + 1;
    }
    return out;
  };
  const auto sa = segments(a), sb = segments(b);
  for (std::size_t k = 0; k < sa.size() && k < sb.size(); ++k) {
    if (glob(sa[k]) || glob(sb[k])) return false;
    if (sa[k] != sb[k]) return true;
  }
  return false;
}

// Whether two rules the sides added next to each other may match one
// thing, so that their order decides.
bool order_matters(Rules kind, std::string_view a, std::string_view b) {
  if (kind == Rules::Nginx) return !word_is(a, "location") || !word_is(b, "location") ||
                                    (a.substr(8).find('~') != std::string_view::npos &&
                                     b.substr(8).find('~') != std::string_view::npos);
  if (kind == Rules::Apache) return true;
  const auto pattern = [](std::string_view t) { return t.substr(0, t.find_first_of(" \t")); };
  std::string_view pa = pattern(a), pb = pattern(b);
  const bool negated = pa.starts_with('!') || pb.starts_with('!');
  if (kind == Rules::Ignore && !negated) return false;  // exclusions add up in any order
  if (pa.starts_with('!')) pa.remove_prefix(1);
  if (pb.starts_with('!')) pb.remove_prefix(1);
  return !disjoint(pa, pb);
}

}  // namespace

std::string rule_order_problem(std::string_view file_path, std::string_view base, std::string_view left,
                               std::string_view right, std::string_view merged) {
  const Rules kind = rules_of(file_path, merged);
  if (kind == Rules::None) return {};
  const auto base_lines = text::split_lines(base);
  const auto merged_lines = text::split_lines(merged);
  const std::array<std::vector<std::string_view>, 2> sides = {text::split_lines(left), text::split_lines(right)};
  // The rules each side adds that the other side's text does not hold, by
  // their trimmed text: a merge that moves or re-spaces a line keeps its rule.
  std::array<std::set<std::string_view>, 2> own;
  for (std::size_t s = 0; s < 2; ++s) {
    std::set<std::string_view> other;
    for (const std::string_view line : sides[1 - s]) other.insert(text::trim(line));
    const std::vector<bool> inserted = inserted_lines(base_lines, sides[s]);
    for (std::size_t k = 0; k < sides[s].size(); ++k) {
      const std::string_view t = text::trim(sides[s][k]);
      if (inserted[k] && !other.contains(t) && is_rule(kind, t)) own[s].insert(t);
    }
  }
  if (own[0].empty() || own[1].empty()) return {};
  // Walk the merged rules; a base rule parts the ones before it from those after.
  const std::vector<bool> new_line = inserted_lines(base_lines, merged_lines);
  std::array<std::vector<std::string_view>, 2> run;
  for (std::size_t k = 0; k <= merged_lines.size(); ++k) {
    const std::string_view t = k < merged_lines.size() ? text::trim(merged_lines[k]) : std::string_view();
    if (k == merged_lines.size() || (!new_line[k] && is_rule(kind, t))) {
      for (const std::string_view a : run[0])
        for (const std::string_view b : run[1])
          if (order_matters(kind, a, b))
            return fmt::format("both sides add rules at one place whose order decides which applies ('{}' and "
                               "'{}'); order them by hand",
                               a, b);
      run = {};
      continue;
    }
    for (std::size_t s = 0; s < 2; ++s)
      if (new_line[k] && own[s].contains(t)) run[s].push_back(t);
  }
  return {};
}

}  // namespace zorv
