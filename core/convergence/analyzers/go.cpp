/*
 * Cuts Go source into units by looking at how a trimmed line starts and by counting brackets, and
 * reads paths out of import text. parse_structure walks the lines once: blank and comment runs go
 * first, then the package clause, imports and declarations, and what is left becomes one-line
 * statements. Each step moves the index to the end of the unit it added, so units follow one
 * another without gaps or overlap. The static import readers work on text alone and need no
 * analyzer object. Equivalence compares normalised texts, in which line order still counts.
 */
#include "core/convergence/analyzers/go.hpp"

#include "core/convergence/verifier.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

using analyzer_detail::join_range;
using analyzer_detail::make_unit;

bool has(std::string_view s, std::string_view x) { return s.find(x) != std::string_view::npos; }

// The end (exclusive) of a bracket group opened at or after line i: the line
// whose closer brings the count back from 1. To the end when unclosed.
// Brackets are read from each line's code (code_brackets), not its
// strings and comments.
std::size_t paren_end(const std::vector<std::string>& brackets, std::size_t i, char open, char close,
                      bool need_open) {
  long count = 0;
  bool opened = false;
  for (std::size_t j = i; j < brackets.size(); ++j) {
    for (char c : brackets[j]) {
      if (c == open) {
        ++count;
        opened = true;
      } else if (c == close) {
        if (count == 1 && (opened || !need_open)) return j + 1;
        --count;
      }
    }
  }
  return brackets.size();
}

// Strips whole runs of the given characters from both ends, whether or not they pair up; a text
// made only of them becomes empty.
std::string strip_quotes(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return std::string(s);
}

// Sees only the trimmed first line of an import. Forms other than a leading quoted path or a block
// opener give an empty string.
std::string first_line_module(std::string_view t) {
  if (t.size() >= 8 && t.starts_with("import ") && (t[7] == '"' || t[7] == '`'))
    return strip_quotes(t.substr(7), " \"`");
  if (t.starts_with("import (") || t == "import(") return "(grouped)";
  return {};
}

// The text between the first `q` and the next one, if both exist.
std::optional<std::string> between(std::string_view s, char q) {
  // Both marks must be there: f "fmt" gives fmt, and "" gives an empty string, which is not the
  // same as no result.
  auto a = s.find(q);
  if (a == std::string_view::npos) return std::nullopt;
  auto b = s.find(q, a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  return std::string(s.substr(a + 1, b - a - 1));
}

// Drops blank lines altogether and cuts trailing white space, but keeps indentation and comments,
// so a changed comment makes two texts differ.
std::string normalise(std::string_view text) {
  std::vector<std::string_view> kept;
  for (auto line : analyzer_detail::lines_of(text)) {
    auto l = analyzer_detail::rtrim(line);
    if (!l.empty()) kept.push_back(l);
  }
  return join_range(kept, 0, kept.size());
}

}  // namespace

// Stops at the first character that is no letter, digit or underscore: "Map[K any]" gives "Map",
// and text starting with "(" gives an empty name.
std::string GoAnalyzer::extract_go_ident(std::string_view text) {
  return std::string(analyzer_detail::ident_prefix(text, "_"));
}

std::pair<std::string, std::vector<std::string>> GoAnalyzer::parse_go_import_details(std::string_view text) {
  auto t = text::trim(text);
  // The quoted one-line form is tested first, so a parenthesis further along the line does not
  // turn it into a group.
  if (t.size() > 7 && t.starts_with("import ") && (t[7] == '"' || t[7] == '`'))
    return {strip_quotes(analyzer_detail::rtrim(t.substr(7)), "\"`"), {}};
  if (t.size() >= 6 && t.starts_with("import") && has(t, "(")) {
    std::vector<std::string> names;
    // The opening line "import (" holds no quotes and so adds nothing. A line such as f "fmt" adds
    // fmt without its alias, and the paths stay in written order.
    for (auto line : analyzer_detail::lines_of(t)) {
      auto path = quoted_path(line);
      if (path && !path->empty()) names.push_back(std::move(*path));
    }
    return {"(grouped)", std::move(names)};
  }
  return {};
}

bool GoAnalyzer::is_import_statement(std::string_view t, bool path_first) {
  if (!path_first) return t.starts_with("import ") || t == "import(";
  return t == "import(" || t.starts_with("import (") || t.starts_with("import \"") || t.starts_with("import `");
}

std::optional<std::string> GoAnalyzer::quoted_path(std::string_view s) { return between(s, '"'); }

std::optional<std::string> GoAnalyzer::spec_path(std::string_view line) {
  auto l = text::trim(line);
  // The size check comes first because front() and back() need a non-empty string, and because a
  // lone quote would otherwise count as both ends.
  if (l.size() >= 2 && (l.front() == '"' || l.front() == '`') && l.back() == l.front())
    return std::string(l.substr(1, l.size() - 2));
  return between(l, has(l, "\"") ? '"' : '`');
}

// An empty block gives an empty list, while text that is no import statement gives no value, so
// callers can tell the two apart. A one-line text with a parenthesis is refused.
std::optional<std::vector<std::string>> GoAnalyzer::statement_specs(std::string_view text) {
  auto lines = analyzer_detail::lines_of(text);
  if (lines.empty()) return std::nullopt;
  auto first = text::trim(lines.front());
  if (lines.size() == 1) {
    if (!first.starts_with("import ") || has(first, "(")) return std::nullopt;
    return std::vector<std::string>{std::string(text::trim(first.substr(7)))};
  }
  if ((!opens_import_block(first) && first != "import(") || text::trim(lines.back()) != ")") return std::nullopt;
  std::vector<std::string> specs;
  // Runs from the second line to the one before the last, leaving out the opener and the closing
  // ")". A block of "import (", f "fmt", a blank line and ")" gives the single spec f "fmt".
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    auto l = text::trim(lines[i]);
    if (!l.empty()) specs.emplace_back(l);
  }
  return specs;
}

std::optional<std::string> GoAnalyzer::single_line_spec(std::string_view t) {
  if (!t.starts_with("import ")) return std::nullopt;
  auto rest = text::trim(t.substr(7));
  if (rest.empty() || rest.starts_with("(")) return std::nullopt;
  bool quoted = rest.front() == '"' || rest.front() == '\'';
  if (!quoted) {
    // An alias, "_" or "." before the quoted path.
    auto sp = rest.find_first_of(" \t");
    if (sp == std::string_view::npos) return std::nullopt;
    // The quote must follow the first word directly: f "fmt" passes, but in "import x from ..."
    // the word "from" comes next and the line is refused.
    auto path = text::trim(rest.substr(sp));
    if (path.empty() || (path.front() != '"' && path.front() != '`')) return std::nullopt;
  }
  while (rest.ends_with(";")) rest = text::trim(rest.substr(0, rest.size() - 1));
  return std::string(text::trim(rest));
}

std::vector<StructuralUnit> GoAnalyzer::parse_structure(std::string_view text) const {
  auto lines = analyzer_detail::lines_of(text);
  // One entry per line, so the index i used for lines also addresses the brackets in the group
  // searches below.
  const auto brackets = code_brackets(lines, Language::Go);
  std::vector<StructuralUnit> out;
  const std::size_t n = lines.size();
  std::size_t i = 0;
  while (i < n) {
    if (const std::size_t next = scan_blank_or_comment(lines, i, CommentStyle::Slash, out); next != i) {
      i = next;
      continue;
    }
    auto line = lines[i];
    auto t = text::trim(line);
    // A line of a single character, such as a stray "}", is a statement by itself.
    if (t.size() == 1 || t.starts_with("package ")) {
      out.push_back(make_unit(UnitKind::Statement, i, i + 1, std::string(line)));
      ++i;
      continue;
    }
    if (is_import_statement(t)) {
      std::size_t end = has(t, "(") ? paren_end(brackets, i, '(', ')', false) : i + 1;
      auto content = join_range(lines, i, end);
      auto module = first_line_module(t);
      auto details = parse_go_import_details(content);
      auto u = make_unit(UnitKind::Import, i, end, content);
      u.name = module;
      u.metadata["import_lang"] = "go";
      // The module read from the full content wins; the name from the first line fills in only
      // when that is empty.
      u.metadata["import_module"] = details.first.empty() ? module : details.first;
      // Sorting makes two blocks that list the same paths in different order carry the same
      // import_names.
      if (!details.second.empty()) u.metadata["import_names"] = analyzer_detail::sorted_names(details.second);
      out.push_back(std::move(u));
      i = end;
      continue;
    }
    bool group = t == "var (" || t == "var(" || t == "const (" || t == "const(";
    // "var (" and "const (" already match through their prefixes; only the forms without a blank
    // need tests of their own.
    if (t.starts_with("func ") || t.starts_with("type ") || t.starts_with("var ") || t.starts_with("const ") ||
        t == "var(" || t == "const(") {
      std::string name;
      std::string kind;
      if (t.starts_with("func ")) {
        kind = "function";
        if (t.size() > 5 && t[5] == '(') {
          // Skips the receiver: in "func (s *T) Run()" the ") " is found at index 10, so the name
          // is read from index 12 and gives "Run".
          auto p = t.find(") ", 5);
          if (p != std::string_view::npos) name = extract_go_ident(t.substr(p + 2));
        } else {
          name = extract_go_ident(t.substr(5));
        }
      } else if (t.starts_with("type ")) {
        auto rest = t.substr(5);
        name = extract_go_ident(rest);
        // The words are looked for anywhere in the rest of this line, with struct ahead of
        // interface; "type ID int" has neither and becomes a type_alias.
        kind = has(rest, "struct") ? "struct" : has(rest, "interface") ? "interface" : "type_alias";
      } else if (t == "var (" || t == "var(") {
        // A group has no single name, so it gets a fixed one. This branch must come before the
        // "var " prefix test, which "var (" would also pass and get an empty name from.
        name = "var_block";
        kind = "variable";
      } else if (t.starts_with("var ")) {
        name = extract_go_ident(t.substr(4));
        kind = "variable";
      } else if (t == "const (" || t == "const(") {
        name = "const_block";
        kind = "const";
      } else {
        name = extract_go_ident(t.substr(6));
        kind = "const";
      }
      // A one-line "var x = f(y)" or a body-less "func f(x int) int" ends on
      // its own line; it does not reach for the next declaration's brace.
      const std::size_t end =
          group ? paren_end(brackets, i, '(', ')', false) : analyzer_detail::bracket_group_end(brackets, i);
      auto u = make_unit(UnitKind::Definition, i, end, join_range(lines, i, end));
      u.name = name;
      u.metadata["def_kind"] = kind;
      out.push_back(std::move(u));
      i = end;
      continue;
    }
    out.push_back(make_unit(UnitKind::Statement, i, i + 1, std::string(line)));
    ++i;
  }
  return out;
}

bool GoAnalyzer::are_semantically_equivalent(std::string_view a, std::string_view b) const {
  return normalise(a) == normalise(b);
}

}  // namespace zorv
