/*
 * Cuts Rust source into an ordered list of units by looking at how each line starts and at how its
 * brackets balance; no syntax tree is built. parse_structure walks the lines with one index, and
 * every branch of its loop pushes what it found and moves the index past it, so the order of the
 * branches decides how a line that fits several of them is read. Imports and definitions are told
 * apart by two prefix tests, then read by the static helpers. Most of those helpers return views
 * into the text they are given, so that text must outlive the result.
 */
#include "core/convergence/analyzers/rust_lang.hpp"

#include "core/convergence/verifier.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

using analyzer_detail::join_range;
using analyzer_detail::make_unit;

bool has(std::string_view s, std::string_view x) { return s.find(x) != std::string_view::npos; }

// Takes the suffix off as often as it occurs, so "a}}" without "}" is "a". An empty suffix would
// match forever, hence the check in the loop condition.
std::string_view strip_trailing(std::string_view s, std::string_view suffix) {
  while (!suffix.empty() && s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return s;
}

std::string normalise(std::string_view text) { return analyzer_detail::normalise_braced(text, ","); }

}  // namespace

// Expects trimmed text. "pub(crate) fn f" is cut after the first ") " and gives "fn f"; a "pub("
// with no ") " on the line comes back unchanged.
std::string_view RustAnalyzer::strip_visibility(std::string_view t) {
  if (t.size() > 3 && t.starts_with("pub(")) {
    auto p = t.find(") ");
    if (p != std::string_view::npos) return text::trim_start(t.substr(p + 2));
  }
  if (t.size() > 3 && t.starts_with("pub ")) return t.substr(4);
  return t;
}

std::string_view RustAnalyzer::extract_ident(std::string_view t) { return analyzer_detail::ident_prefix(t, "_"); }

// Returns what follows the ">" that closes the first "<". For "<T: Into<U>> Foo<T>" the count goes
// 1, 2, 1, and the next ">" is met at 1, so the result is " Foo<T>". Text whose brackets never
// close comes back whole.
std::string_view RustAnalyzer::skip_generics(std::string_view t) {
  long count = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '<') {
      ++count;
    } else if (t[i] == '>') {
      if (count == 1) return t.substr(i + 1);
      --count;
    }
  }
  return t;
}

// "extern " also matches "extern crate x;", so parse_structure has to ask is_import_statement
// first. A "mod" line counts only with a "{" on it; without one it is an import.
bool RustAnalyzer::is_rust_def_start(std::string_view t) {
  auto s = strip_visibility(t);
  if (s.size() < 3) return false;
  for (std::string_view p : {"fn ", "async fn ", "const fn ", "unsafe fn ", "extern ", "struct ", "enum ", "impl ",
                             "impl<", "type ", "trait ", "const ", "static ", "macro_rules!"}) {
    if (s.starts_with(p)) return true;
  }
  return s.starts_with("mod ") && has(s, "{");
}

std::pair<std::string, std::string> RustAnalyzer::parse_rust_def_header(std::string_view t) {
  auto s = strip_visibility(t);
  struct Row {
    std::string_view prefix;
    std::string_view kind;
  };
  // The first matching row wins, so "const fn " must stay above "const ": otherwise "const fn f()"
  // would be read as a constant called "fn".
  static constexpr Row rows[] = {
      {"async fn ", "function"}, {"const fn ", "function"}, {"unsafe fn ", "function"}, {"fn ", "function"},
      {"struct ", "struct"},     {"enum ", "enum"},         {"trait ", "trait"},        {"type ", "type_alias"},
      {"const ", "const"},       {"static ", "const"},
  };
  for (const auto& r : rows) {
    if (s.starts_with(r.prefix)) return {std::string(r.kind), std::string(extract_ident(s.substr(r.prefix.size())))};
  }
  // substr(4) keeps the "<", because skip_generics starts counting there: "impl<T> Foo<T>" is
  // passed on as "<T> Foo<T>". For "impl Display for X" the next test takes the name from the text
  // right after "impl ", so it is the trait's and not the type's.
  if (s.starts_with("impl<"))
    return {"impl", std::string(extract_ident(text::trim_start(skip_generics(s.substr(4)))))};
  if (s.starts_with("impl ")) return {"impl", std::string(extract_ident(s.substr(5)))};
  if (s.starts_with("mod ")) return {"module", std::string(extract_ident(s.substr(4)))};
  if (s.starts_with("macro_rules! ")) return {"macro", std::string(extract_ident(s.substr(13)))};
  if (s.starts_with("extern ")) return {"extern", "extern"};
  return {"unknown", ""};
}

std::size_t RustAnalyzer::find_brace_block_end(const std::vector<std::string_view>& lines,
                                               const std::vector<std::string>& brackets, std::size_t start) {
  return analyzer_detail::brace_block_end(lines, brackets, start, ";");
}

// The trailing blank belongs to the result, since split_use uses its length as the offset of "use
// ".
std::string_view RustAnalyzer::use_visibility(std::string_view t) {
  if (t.starts_with("pub(crate) ")) return t.substr(0, 11);
  if (t.starts_with("pub ")) return t.substr(0, 4);
  return {};
}

// "pub use a::b;" gives visibility "pub ", tree "a::b" and terminated set. The parts are views
// into t.
std::optional<RustAnalyzer::UseParts> RustAnalyzer::split_use(std::string_view t) {
  auto vis = use_visibility(t);
  auto s = t.substr(vis.size());
  if (!s.starts_with("use ")) return std::nullopt;
  auto tree = s.substr(4);
  bool terminated = tree.ends_with(";");
  if (terminated) tree.remove_suffix(1);
  return UseParts{vis, tree, terminated};
}

// "a::{b, c}" becomes path "a::" and list "b, c}": the "::" and the closing brace stay on, and
// parse_use_details takes them off.
RustAnalyzer::UseTree RustAnalyzer::split_use_tree(std::string_view tree) {
  auto brace = tree.find('{');
  if (brace == std::string_view::npos) return {tree, std::nullopt};
  return {tree.substr(0, brace), tree.substr(brace + 1)};
}

bool RustAnalyzer::is_use_statement(std::string_view t) {
  return split_use(t).has_value() || t.starts_with("extern crate ");
}

bool RustAnalyzer::is_import_statement(std::string_view t) {
  if (is_use_statement(t)) return true;
  return (t.starts_with("mod ") || t.starts_with("pub mod ") || t.starts_with("pub(crate) mod ")) && !has(t, "{");
}

std::vector<std::string> RustAnalyzer::use_list(std::string_view text, bool drop_self) {
  auto open = text.find('{');
  auto close = text.rfind('}');
  // The test for close before open keeps the length in the next substr from wrapping around on
  // text such as "} x {".
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
  auto names = analyzer_detail::split_trim(text.substr(open + 1, close - open - 1), ",");
  if (drop_self) std::erase(names, "self");
  return names;
}

// Reads one statement on one line; the caller joins the lines first. "use std::{fmt, io};" gives
// the tree "std::{fmt, io}", then the path "std::" and the list "fmt, io}", and in the end "std"
// with "fmt" and "io". Text that is neither a use nor an "extern crate" gives an empty pair, which
// parse_structure takes as a sign to use its own module text.
std::pair<std::string, std::vector<std::string>> RustAnalyzer::parse_use_details(std::string_view text) {
  auto s = strip_visibility(text::trim(text));
  // Any "pub(...)" is already gone; a second visibility is no use declaration.
  if (auto use = split_use(s); use && use->visibility.empty()) {
    auto [path, list] = split_use_tree(text::trim(strip_trailing(use->tree, ";")));
    if (list) {
      auto inner = strip_trailing(strip_trailing(*list, "}"), ";");
      return {std::string(strip_trailing(path, "::")), analyzer_detail::split_trim(inner, ",")};
    }
    // Cutting at a blank drops an alias: "std::fmt as f" yields "std::fmt".
    return {std::string(path.substr(0, path.find_first_of("; "))), {}};
  }
  if (s.starts_with("extern crate ")) {
    auto r = text::trim(strip_trailing(s.substr(13), ";"));
    return {std::string(analyzer_detail::first_word(r)), {}};
  }
  return {};
}

std::vector<StructuralUnit> RustAnalyzer::parse_structure(std::string_view text) const {
  auto lines = analyzer_detail::lines_of(text);
  const auto brackets = code_brackets(lines, Language::Rust);
  std::vector<StructuralUnit> out;
  const std::size_t n = lines.size();
  std::size_t i = 0;
  // s is the first line of the unit and d the line with the header; they differ when attributes
  // stand above the item. The block end is searched from d, so brackets inside the attributes play
  // no part in it. Returns the line after the unit.
  auto definition = [&](std::size_t s, std::size_t d, const std::vector<std::string>& attrs) {
    auto [kind, name] = parse_rust_def_header(text::trim(lines[d]));
    auto end = find_brace_block_end(lines, brackets, d);
    auto u = make_unit(UnitKind::Definition, s, end, join_range(lines, s, end));
    u.name = name;
    u.metadata["def_kind"] = kind;
    if (!attrs.empty()) u.metadata["decorators"] = analyzer_detail::join(attrs, ", ");
    out.push_back(std::move(u));
    return end;
  };
  while (i < n) {
    // The scan pushes its own units into out and returns i unchanged when the line is neither
    // blank nor comment.
    if (const std::size_t next = scan_blank_or_comment(lines, i, CommentStyle::NestedSlash, out); next != i) {
      i = next;
      continue;
    }
    auto line = lines[i];
    auto t = text::trim(line);
    // A lone "{" stops here as a unit of its own and never reaches the bracket group search below.
    if (t.size() == 1) {
      out.push_back(make_unit(UnitKind::Statement, i, i + 1, std::string(line)));
      ++i;
      continue;
    }
    // Gathers the run of attribute lines; a blank or comment line ends it. If no definition
    // follows directly, the run becomes a statement and the next round reads the line after it.
    if (t.starts_with("#[") || t.starts_with("#![")) {
      std::vector<std::string> attrs;
      std::size_t j = i;
      while (j < n) {
        auto a = text::trim(lines[j]);
        if (!a.starts_with("#[") && !a.starts_with("#![")) break;
        attrs.emplace_back(a);
        ++j;
      }
      if (j < n && is_rust_def_start(text::trim(lines[j]))) {
        i = definition(i, j, attrs);
      } else {
        out.push_back(make_unit(UnitKind::Statement, i, j, join_range(lines, i, j)));
        i = j;
      }
      continue;
    }
    if (is_import_statement(t)) {
      // end == n doubles as "not found yet". The import ends at the first ";" outside brackets, so
      // "use a::{", "b,", "};" is one unit of three lines. Without such a ";" it takes the
      // remaining lines.
      std::size_t end = n;
      long depth = 0;
      for (std::size_t j = i; j < n && end == n; ++j) {
        for (char c : lines[j]) {
          if (c == '(' || c == '{') {
            ++depth;
          } else if (c == ')' || c == '}') {
            --depth;
          } else if (c == ';' && depth == 0) {
            end = j + 1;
            break;
          }
        }
      }
      auto s = strip_visibility(t);
      std::string_view after;
      if (s.starts_with("use ")) after = s.substr(4);
      else if (s.starts_with("extern crate ")) after = s.substr(13);
      else if (s.starts_with("mod ")) after = s.substr(4);
      // This text becomes the unit's name and is cut less finely than import_module: "use
      // std::{fmt, io};" is named "std::" while import_module is "std". For a "mod" line
      // parse_use_details returns nothing, and both hold this text.
      auto module = strip_trailing(after.substr(0, after.find_first_of(" ;{")), ";");
      std::string one_line;
      for (std::size_t j = i; j < end; ++j) {
        if (j > i) one_line += ' ';
        one_line += lines[j];
      }
      auto details = parse_use_details(one_line);
      auto u = make_unit(UnitKind::Import, i, end, join_range(lines, i, end));
      u.name = std::string(module);
      u.metadata["import_lang"] = "rust";
      u.metadata["import_module"] = details.first.empty() ? std::string(module) : details.first;
      if (!details.second.empty()) u.metadata["import_names"] = analyzer_detail::sorted_names(details.second);
      out.push_back(std::move(u));
      i = end;
      continue;
    }
    if (is_rust_def_start(t)) {
      i = definition(i, i, {});
      continue;
    }
    // A statement that opens brackets (a macro invoked with braces) holds
    // the lines to their close: an "impl<T>" inside is the macro's, not an
    // item that would run on into the items after it.
    if (const std::size_t end = analyzer_detail::bracket_group_end(brackets, i); end > i + 1) {
      out.push_back(make_unit(UnitKind::Statement, i, end, join_range(lines, i, end)));
      i = end;
      continue;
    }
    out.push_back(make_unit(UnitKind::Statement, i, i + 1, std::string(line)));
    ++i;
  }
  return out;
}

// Compares the normalised texts as strings; no units are built for it.
bool RustAnalyzer::are_semantically_equivalent(std::string_view a, std::string_view b) const {
  return normalise(a) == normalise(b);
}

}  // namespace zorv
