/*
 * Reads JavaScript and TypeScript line by line, by prefixes and bracket depth, without a syntax
 * tree. parse_ts_structure turns a whole text into units, and extract_ts_imports walks the same
 * kind of lines for import records alone; both find the start and end of an import with the same
 * two functions. Two stricter readers, split_named_import and parse_js_statement, take a single
 * statement apart and return nothing when it has a form they do not represent, so a caller must be
 * ready to keep the statement as it is. Several helpers return views into their argument, which
 * must outlive them.
 */
#include "core/convergence/analyzers/typescript.hpp"

#include "core/convergence/verifier.hpp"
#include "core/foundation/text.hpp"

namespace zorv::ts {

namespace {

using analyzer_detail::join_range;
using analyzer_detail::make_unit;

bool has(std::string_view s, std::string_view x) { return s.find(x) != std::string_view::npos; }

// The pieces between the first "{" and the first "}" after it, trimmed.
std::vector<std::string> brace_pieces(std::string_view s) {
  auto open = s.find('{');
  if (open == std::string_view::npos) return {};
  auto close = s.find('}', open + 1);
  if (close == std::string_view::npos) return {};
  return analyzer_detail::split_trim(s.substr(open + 1, close - open - 1), ",");
}

std::string normalise(std::string_view text) { return analyzer_detail::normalise_braced(text, ";,"); }

// The text after `marker` + quote up to the next quote, searched in the whole text.
std::optional<std::string> quoted_after(std::string_view s, std::string_view marker, char quote) {
  // Marker and quote are searched as one string: "from " with a single quote finds "from '" in
  // "import a from 'm'" and yields m. Only the first occurrence is tried, and a backslash does not
  // escape the closing quote.
  std::string m(marker);
  m += quote;
  auto p = s.find(m);
  if (p == std::string_view::npos) return std::nullopt;
  auto start = p + m.size();
  auto end = s.find(quote, start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(s.substr(start, end - start));
}

// A brace list with its braces stripped, cut at commas.
std::vector<std::string> brace_names(std::string_view s) {
  while (s.starts_with("{")) s.remove_prefix(1);
  while (s.ends_with("}")) s.remove_suffix(1);
  return analyzer_detail::split_trim(text::trim(s), ",");
}

}  // namespace

std::string_view strip_ts_prefix(std::string_view t) {
  // The longer prefix is tested first, because "export " matches both and would leave "default
  // class A" behind. "export declare const x" loses both words and becomes "const x".
  if (t.starts_with("export default ")) t.remove_prefix(15);
  else if (t.starts_with("export ")) t.remove_prefix(7);
  if (t.starts_with("declare ")) t.remove_prefix(8);
  return t;
}

std::string_view extract_js_ident(std::string_view t) { return analyzer_detail::ident_prefix(t, "_$"); }

// "const x = require('m')" counts as an import here, yet is_ts_def_start accepts the same line for
// its "const ", so a parser must ask this function first. An export list counts only with its
// source on the same line; "export { a }" alone is no import.
bool is_ts_import(std::string_view t, bool, bool needs_source) {
  if (t.starts_with("import ") || t.starts_with("import{"))
    return !needs_source || has(t, " from '") || has(t, " from \"") || has(t, "require(");
  if (has(t, "require(") && (t.starts_with("const ") || t.starts_with("let ") || t.starts_with("var "))) return true;
  if (t.starts_with("export {") && has(t, needs_source ? " from " : "from ")) return true;
  return t.starts_with("export * from ");
}

bool is_ts_def_start(std::string_view t, bool typescript) {
  auto s = strip_ts_prefix(t);
  for (std::string_view p : {"function ", "function*(", "async function ", "class ", "abstract class ", "const ",
                             "let ", "var "}) {
    if (s.starts_with(p)) return true;
  }
  if (typescript) {
    for (std::string_view p : {"interface ", "type ", "enum ", "namespace "}) {
      if (s.starts_with(p)) return true;
    }
  }
  return false;
}

// Expects a line that is_ts_def_start accepts and tests the kinds on the text without its export
// and declare words. Anything else gives "unknown" with an empty name.
std::pair<std::string, std::string> parse_ts_def_header(std::string_view t, bool typescript) {
  auto s = strip_ts_prefix(t);
  auto ident = [](std::string_view rest) { return std::string(extract_js_ident(rest)); };
  if (s.starts_with("async function ")) return {"function", ident(s.substr(15))};
  if (s.starts_with("function*")) {
    // Blanks and "(" between the star and the name are skipped, so " gen()" leaves "gen()" to take
    // the name from.
    auto rest = s.substr(9);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '(')) rest.remove_prefix(1);
    return {"function", ident(rest)};
  }
  if (s.starts_with("function ")) return {"function", ident(s.substr(9))};
  if (s.starts_with("abstract class ")) return {"class", ident(s.substr(15))};
  if (s.starts_with("class ")) return {"class", ident(s.substr(6))};
  if (typescript) {
    if (s.starts_with("interface ")) return {"interface", ident(s.substr(10))};
    if (s.starts_with("type ")) return {"type_alias", ident(s.substr(5))};
    if (s.starts_with("enum ")) return {"enum", ident(s.substr(5))};
    if (s.starts_with("namespace ")) return {"namespace", ident(s.substr(10))};
  }
  // The value is not looked at: "const f = () => {}" is a variable named f, not a function.
  if (s.starts_with("const ")) return {"variable", ident(s.substr(6))};
  if (s.starts_with("let ")) return {"variable", ident(s.substr(4))};
  if (s.starts_with("var ")) return {"variable", ident(s.substr(4))};
  return {"unknown", ""};
}

std::size_t find_js_block_end(const std::vector<std::string_view>& lines, const std::vector<std::string>& brackets,
                              std::size_t start) {
  return analyzer_detail::brace_block_end(lines, brackets, start, ",;");
}

// Returns the line after the statement. For the lines "import {", "a,", "} from 'm'" the depth is
// 1 after the first two and 0 after the third, which gives first + 3. A ";" inside brackets does
// not count.
std::size_t find_semicolon_or_newline_end(const std::vector<std::string_view>& lines, std::size_t first) {
  long depth = 0;
  for (std::size_t j = first; j < lines.size(); ++j) {
    for (char c : lines[j]) {
      if (c == '(' || c == '{') {
        ++depth;
      } else if (c == ')' || c == '}') {
        // The depth stays at zero on a stray closer; a negative depth would make the test for ";"
        // fail from then on.
        if (depth > 0) --depth;
      } else if (c == ';' && depth == 0) {
        return j + 1;
      }
    }
    if (j > first && depth == 0) return j + 1;
  }
  return lines.size();
}

// The order matters when a text holds several sources: "from " beats "require(", whatever their
// positions. An import for side effects, such as "import './x'", has neither marker and gives
// nothing.
std::optional<std::string> find_ts_import_module(std::string_view text) {
  if (auto m = quoted_after(text, "from ", '\'')) return m;
  if (auto m = quoted_after(text, "from ", '"')) return m;
  if (auto m = quoted_after(text, "require(", '\'')) return m;
  return quoted_after(text, "require(", '"');
}

// "import D, { a as b } from 'm';" gives keyword "import", default_name "D", names "a as b",
// source "'m'" and semicolon set. default_name and source are views into t, while names holds
// copies.
std::optional<JsNamedImport> split_named_import(std::string_view t) {
  JsNamedImport out;
  // Noted before the loop below strips it, as nothing later could tell whether it was there.
  out.semicolon = t.ends_with(";");
  while (t.ends_with(";")) t = text::trim(t.substr(0, t.size() - 1));
  // The "type" forms come before the plain ones, which are prefixes of them.
  if (t.starts_with("import type ")) out.keyword = "import type";
  else if (t.starts_with("import ") || t.starts_with("import{")) out.keyword = "import";
  else if (t.starts_with("export type ")) out.keyword = "export type";
  else if (t.starts_with("export ")) out.keyword = "export";
  else return std::nullopt;
  // Only the keyword's own length is cut, so "import{a}" and "import {a}" both leave "{a}".
  auto rest = text::trim(t.substr(out.keyword.size()));
  if (out.keyword == "import" && !rest.starts_with("{")) {
    // "D from 'm'" or "D, { ... } from 'm'": a default binding may share the
    // statement with named members, a namespace may not.
    auto end = rest.find_first_of(", ");
    // No blank or comma after the first word means there is no binding followed by a source;
    // "import 'm'" ends here.
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    out.default_name = rest.substr(0, end);
    // Refuses "* as ns". The form "D, * as ns" is caught further down, where a "{" must follow the
    // comma.
    if (has(*out.default_name, "*") || has(*out.default_name, "{")) return std::nullopt;
    rest = text::trim(rest.substr(end));
    if (rest.starts_with(",")) {
      rest = text::trim(rest.substr(1));
      if (!rest.starts_with("{")) return std::nullopt;
    } else if (!rest.starts_with("from")) {
      return std::nullopt;
    }
  }
  if (rest.starts_with("{")) {
    auto close = rest.find('}');
    // With a second "{" the first "}" might close an inner list, so the statement is refused
    // rather than cut in the wrong place.
    if (close == std::string_view::npos || rest.find('{', 1) != std::string_view::npos) return std::nullopt;
    out.names = analyzer_detail::split_trim(rest.substr(1, close - 1), ",");
    if (out.names.empty()) return std::nullopt;
    rest = text::trim(rest.substr(close + 1));
  } else if (!out.default_name) {
    // Only the plain "import" keyword can have set a default name, so "import type D from 'm'" and
    // "export * from 'm'" leave here.
    return std::nullopt;
  }
  if (!rest.starts_with("from")) return std::nullopt;
  auto spec = text::trim(rest.substr(4));
  // The rest must be one quoted string and nothing else: the opening quote may occur again only as
  // the last character, which refuses text after the source. The size test stands first because
  // front() and back() need a character to read.
  if (spec.size() < 2 || (spec.front() != '\'' && spec.front() != '"') || spec.back() != spec.front() ||
      spec.find(spec.front(), 1) != spec.size() - 1)
    return std::nullopt;
  out.source = spec;
  return out;
}

std::string extract_ts_import_module(std::string_view text) { return find_ts_import_module(text).value_or(""); }

// For "{ a as b, c }" the result is "a as b" and "c", or "a" and "c" with cut_alias. The structure
// parser cuts the aliases; extract_ts_imports keeps them.
std::vector<std::string> ts_import_names(std::string_view text, bool cut_alias) {
  auto pieces = brace_pieces(text);
  if (!cut_alias) return pieces;
  std::vector<std::string> names;
  for (auto& piece : pieces) {
    std::string_view p = piece;
    auto as = p.find(" as ");
    if (as != std::string_view::npos) p = text::trim(p.substr(0, as));
    if (!p.empty()) names.emplace_back(p);
  }
  return names;
}

std::vector<StructuralUnit> parse_ts_structure(std::string_view text, bool typescript) {
  auto lines = analyzer_detail::lines_of(text);
  std::vector<StructuralUnit> out;
  const std::size_t n = lines.size();
  const std::string lang = typescript ? "typescript" : "javascript";
  const auto brackets = code_brackets(lines, typescript ? Language::TypeScript : Language::JavaScript);
  std::size_t i = 0;
  // s is where the unit starts and d where its header stands, below any decorators. Kind, name and
  // block end are taken from d, the content from s on. Returns the line after the unit.
  auto definition = [&](std::size_t s, std::size_t d, const std::vector<std::string>& decorators) {
    auto t = text::trim(lines[d]);
    auto [kind, name] = parse_ts_def_header(t, typescript);
    auto end = find_js_block_end(lines, brackets, d);
    auto u = make_unit(UnitKind::Definition, s, end, join_range(lines, s, end));
    u.name = name;
    u.metadata["def_kind"] = kind;
    // A unit carries either its decorators or the visibility and async marks, not both. "async "
    // is searched in the whole header line, so "const f = async () => {" is marked as well.
    if (!decorators.empty()) {
      u.metadata["decorators"] = analyzer_detail::join(decorators, ", ");
    } else {
      if (t.starts_with("export ")) u.metadata["visibility"] = "export";
      if (has(t, "async ")) u.metadata["async"] = "true";
    }
    out.push_back(std::move(u));
    return end;
  };
  while (i < n) {
    // Has to come first: it takes comment lines away, so that an import or a definition inside one
    // is not read as code. An unchanged index means the line was not its concern.
    if (const std::size_t next = LanguageAnalyzer::scan_blank_or_comment(lines, i, LanguageAnalyzer::CommentStyle::Slash, out); next != i) {
      i = next;
      continue;
    }
    auto line = lines[i];
    auto t = text::trim(line);
    // Only lines that themselves start with "@" join the run. When no definition follows directly
    // they become one statement, and the walk goes on at the line after them. In JavaScript such a
    // line is an ordinary statement.
    if (typescript && t.starts_with("@")) {
      std::vector<std::string> decorators;
      std::size_t d = i;
      while (d < n) {
        auto dt = text::trim(lines[d]);
        if (dt.empty() || !dt.starts_with("@")) break;
        decorators.emplace_back(dt);
        ++d;
      }
      if (d < n && is_ts_def_start(text::trim(lines[d]), typescript)) {
        i = definition(i, d, decorators);
      } else {
        out.push_back(make_unit(UnitKind::Statement, i, d, join_range(lines, i, d)));
        i = d;
      }
      continue;
    }
    if (is_ts_import(t, typescript)) {
      auto end = find_semicolon_or_newline_end(lines, i);
      auto content = join_range(lines, i, end);
      // Module and names must be read before content is moved into the unit below.
      auto module = extract_ts_import_module(content);
      auto names = ts_import_names(content, true);
      auto u = make_unit(UnitKind::Import, i, end, std::move(content));
      u.name = module;
      u.metadata["import_lang"] = lang;
      u.metadata["import_module"] = module;
      if (!names.empty()) u.metadata["import_names"] = analyzer_detail::sorted_names(std::move(names));
      out.push_back(std::move(u));
      i = end;
      continue;
    }
    // Comes after the import test, or "const x = require('m')" would be taken as a variable.
    if (is_ts_def_start(t, typescript)) {
      i = definition(i, i, {});
      continue;
    }
    out.push_back(make_unit(UnitKind::Statement, i, i + 1, std::string(line)));
    ++i;
  }
  return out;
}

std::vector<Import> extract_ts_imports(std::string_view text) {
  auto lines = analyzer_detail::lines_of(text);
  std::vector<Import> out;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (!is_ts_import(text::trim(lines[i]), true)) {
      ++i;
      continue;
    }
    auto end = find_semicolon_or_newline_end(lines, i);
    auto stmt = join_range(lines, i, end);
    out.push_back(Import{extract_ts_import_module(stmt), ts_import_names(stmt, false), stmt});
    i = end;
  }
  return out;
}

std::pair<std::string, std::string> split_js_comments(std::string_view statement) {
  std::string code, comments;
  const auto note = [&](std::string_view c) {
    if (!comments.empty()) comments += ' ';
    comments += text::trim(c);
  };
  char quote = 0;
  for (std::size_t i = 0; i < statement.size(); ++i) {
    const char c = statement[i];
    if (quote) {
      code += c;
      // An escaped character is copied together with its backslash, so that \' does not close the
      // string. A line break closes it too, which keeps an unclosed quote from hiding the comments
      // on later lines.
      if (c == '\\' && i + 1 < statement.size()) {
        code += statement[++i];
      } else if (c == quote || c == '\n') {
        quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      quote = c;
    } else if (statement.substr(i, 2) == "//") {
      // min turns "not found" into the end of the text. The index is set one short of end because
      // the loop adds one, so the line break itself still reaches the code.
      const std::size_t end = std::min(statement.find('\n', i), statement.size());
      note(statement.substr(i, end - i));
      i = end - 1;
      continue;
    } else if (statement.substr(i, 2) == "/*") {
      const std::size_t close = statement.find("*/", i + 2);
      const std::size_t end = close == std::string_view::npos ? statement.size() : close + 2;
      note(statement.substr(i, end - i));
      code += ' ';
      i = end - 1;
      continue;
    }
    code += c;
  }
  return {std::move(code), std::move(comments)};
}

// Expects the statement on one line. Comments go first, so a ";" with a comment behind it is still
// found at the end, and a " from " inside a comment cannot be mistaken for the real one.
std::optional<JsImport> parse_js_statement(std::string_view s) {
  // A comment is no part of the source string or the names.
  auto [code, comment] = split_js_comments(s);
  auto t = text::trim(code);
  while (t.ends_with(";")) t.remove_suffix(1);
  t = text::trim(t);
  // Both keywords with their blank are 7 characters long, the offset that the substr below relies
  // on.
  if (has(t, "require(") || t.size() < 7) return std::nullopt;
  JsImport imp;
  if (t.starts_with("export ")) imp.is_export = true;
  else if (!t.starts_with("import ")) return std::nullopt;
  auto rest = text::trim(t.substr(7));
  imp.comment = std::move(comment);
  if (rest.size() >= 5 && rest.starts_with("type ")) {
    imp.is_type_only = true;
    rest = text::trim(rest.substr(5));
  }
  if (imp.is_export || has(rest, " from ")) {
    // The last " from " is the one before the source, so a binding may itself be called from:
    // "import from from 'm'" gives default_import "from". An export without a source, such as
    // "export default x", returns nothing here.
    auto p = rest.rfind(" from ");
    if (p == std::string_view::npos) return std::nullopt;
    imp.module = std::string(text::trim(rest.substr(p + 6)));
    auto spec = text::trim(rest.substr(0, p));
    auto open = spec.find('{');
    auto close_last = spec.rfind('}');
    if (spec.empty()) {
    } else if (spec.size() >= 5 && spec.starts_with("* as ")) {
      imp.namespace_name = std::string(text::trim(spec.substr(5)));
    } else if (spec.starts_with("{")) {
      if (close_last == std::string_view::npos) return std::nullopt;
      imp.names = brace_names(spec);
    } else if (open != std::string_view::npos) {
      // A last "}" before the first "{" has no sound reading: pass it through.
      if (close_last != std::string_view::npos && close_last < open) return std::nullopt;
      // For "D, { a }" this is "D, ", and the comma has to go before the text can serve as a name.
      auto def = text::trim(spec.substr(0, open));
      while (def.ends_with(",")) def.remove_suffix(1);
      def = text::trim(def);
      if (!def.empty()) imp.default_import = std::string(def);
      if (close_last != std::string_view::npos)
        imp.names = analyzer_detail::split_trim(text::trim(spec.substr(open + 1, close_last - open - 1)), ",");
    } else if (auto ns = spec.find(", * as "); ns != std::string_view::npos) {
      // "D, * as ns": two bindings, kept apart so neither is lost in a merge.
      imp.default_import = std::string(text::trim(spec.substr(0, ns)));
      imp.namespace_name = std::string(text::trim(spec.substr(ns + 7)));
    } else {
      // A plain binding. The "*" of "export * from 'm'" also lands here and is kept as
      // default_import.
      imp.default_import = std::string(spec);
    }
    return imp;
  }
  // An import for side effects only: module is set, quotes included, and there are no bindings.
  if (rest.starts_with("'") || rest.starts_with("\"")) {
    imp.module = std::string(rest);
    return imp;
  }
  return std::nullopt;
}

bool ts_semantic_equivalent(std::string_view a, std::string_view b) { return normalise(a) == normalise(b); }

}  // namespace zorv::ts
