/*
 * Cuts Python source into units by line prefixes and indentation, and takes import lines apart.
 * parse_structure splits the text into lines and hands them to parse_structure_of, which asks
 * part_ends where a long text may be cut, runs parse_units on the parts in parallel and joins the
 * results in order. The cut points rely on where parse_units ends its units, so a change to how
 * far a unit reaches must be checked against part_ends as well. Equivalence compares normalised
 * texts and keeps line order.
 */
#include "core/convergence/analyzers/python.hpp"

#include <algorithm>
#include <iterator>
#include <thread>

#include "core/foundation/parallel.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

using analyzer_detail::join_range;
using analyzer_detail::make_unit;

bool starts(std::string_view s, std::string_view p) { return s.starts_with(p); }

// Looks at the raw line because only a header at column 0 counts; an indented "def" stays in the
// body of the class or function around it.
bool is_def_header(std::string_view line) {
  if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) return false;
  auto t = text::trim(line);
  return starts(t, "def ") || starts(t, "class ") || starts(t, "async def ");
}

bool is_blank(std::string_view line) { return text::trim(line).empty(); }

bool is_indented(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// Indentation is kept because it carries meaning in Python; only trailing white space and surplus
// blank lines go.
std::string normalise(std::string_view text) {
  std::vector<std::string_view> kept;
  for (auto line : analyzer_detail::lines_of(text)) {
    auto l = analyzer_detail::rtrim(line);
    // Skips a blank line at the start or after another blank one. The lines "", "a", "", "", "b",
    // "" end up as "a", "", "b", the last blank being popped after the loop.
    if (l.empty() && (kept.empty() || kept.back().empty())) continue;
    kept.push_back(l);
  }
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  return join_range(kept, 0, kept.size());
}

}  // namespace

namespace {

// The units of the lines from `i` up to `to`, where `to` is the end or a
// line no unit before it runs into (part_ends).
void parse_units(const std::vector<std::string_view>& lines, std::size_t i, std::size_t to,
                 std::vector<StructuralUnit>& out) {
  using CommentStyle = LanguageAnalyzer::CommentStyle;
  // Look-ahead is bounded by the whole text, not by `to`; since no unit crosses a cut, the loop
  // still stops exactly at `to`.
  const std::size_t n = lines.size();
  while (i < to) {
    if (const std::size_t next = LanguageAnalyzer::scan_blank_or_comment(lines, i, CommentStyle::Hash, out);
        next != i) {
      i = next;
      continue;
    }
    auto line = lines[i];
    auto t = text::trim(line);
    // Tests the trimmed line, so an indented import outside any definition, for example under a
    // top-level "if", is an import unit too. Its content keeps the indentation.
    if (PythonAnalyzer::is_import_statement(t)) {
      auto u = make_unit(UnitKind::Import, i, i + 1, std::string(line));
      auto module = PythonAnalyzer::import_module(t);
      u.name = module;
      u.metadata["import_lang"] = "python";
      u.metadata["import_module"] = module;
      auto details = PythonAnalyzer::parse_import_details(line);
      if (!details.second.empty()) u.metadata["import_names"] = analyzer_detail::sorted_names(details.second);
      out.push_back(std::move(u));
      ++i;
      continue;
    }
    if (starts(t, "@") || is_def_header(line)) {
      std::vector<std::string> decorators;
      std::size_t d = i;
      // Without decorators d stays at i, which is then the header itself.
      while (d < n && starts(text::trim(lines[d]), "@")) {
        decorators.emplace_back(text::trim(lines[d]));
        ++d;
      }
      // Decorators with no column 0 header right after them become one statement. This is reached
      // only with d beyond i, so the loop always moves on.
      if (d >= n || !is_def_header(lines[d])) {
        out.push_back(make_unit(UnitKind::Statement, i, d, join_range(lines, i, d)));
        i = d;
        continue;
      }
      auto header = text::trim(lines[d]);
      std::string kind;
      std::string_view rest;
      if (starts(header, "class ")) {
        kind = "class";
        rest = header.substr(6);
      } else if (starts(header, "async def ")) {
        kind = "async_function";
        rest = header.substr(10);
      } else {
        kind = "function";
        rest = header.substr(4);
      }
      // The name ends at the first "(" or ":", or at white space before that. For "run (x):" the
      // bracket is at 4 and the blank at 3, so the name is "run".
      std::size_t cut = rest.size();
      for (std::size_t k = 0; k < rest.size(); ++k) {
        if (rest[k] == '(' || rest[k] == ':') {
          cut = k;
          break;
        }
      }
      auto ws = analyzer_detail::find_ws(rest.substr(0, cut));
      if (ws != std::string_view::npos) cut = ws;
      std::size_t end = d + 1;
      while (end < n && (is_blank(lines[end]) || is_indented(lines[end]))) ++end;
      while (end > d + 1 && is_blank(lines[end - 1])) --end;
      // Starts at the first decorator, not at the header, so decorators move together with their
      // definition.
      auto u = make_unit(UnitKind::Definition, i, end, join_range(lines, i, end));
      u.name = std::string(rest.substr(0, cut));
      u.metadata["def_kind"] = kind;
      if (!decorators.empty()) u.metadata["decorators"] = analyzer_detail::join(decorators, ", ");
      out.push_back(std::move(u));
      i = end;
      continue;
    }
    out.push_back(make_unit(UnitKind::Statement, i, i + 1, std::string(line)));
    ++i;
  }
}

// Below this many lines a part's units cost less than handing them to a
// thread.
constexpr std::size_t kLeastPartLines = 4096;

// Where a long text's lines may be cut into parts whose units are read on
// their own: before a definition header whose line before is no
// decorator. No unit begun above such a line runs into it (a body ends at
// the first line at column 0, a blank or comment run and a statement at a
// line of another kind, and a decorator group only reaches a header right
// after it), and the unit at it is the same whatever came before; so the
// parts' units, in order, are the whole text's. The ends of the parts.
std::vector<std::size_t> part_ends(const std::vector<std::string_view>& lines) {
  const std::size_t n = lines.size();
  // hardware_concurrency may return 0, hence the floor of 1. With 8 threads, 10000 lines give 2
  // parts; fewer than 4096 lines give 0, the loop is skipped and the text stays whole.
  const std::size_t parts = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), n / kLeastPartLines);
  std::vector<std::size_t> ends;
  for (std::size_t k = 1; k < parts; ++k) {
    std::size_t at = std::max(n * k / parts, ends.empty() ? std::size_t{1} : ends.back() + 1);
    while (at < n && !(is_def_header(lines[at]) && !starts(text::trim(lines[at - 1]), "@"))) ++at;
    // With no header left to cut at, the rest joins the last part and there are fewer parts than
    // planned.
    if (at >= n) break;
    ends.push_back(at);
  }
  // The last end is the line count, so the list is never empty, even for an empty text.
  ends.push_back(n);
  return ends;
}

}  // namespace

std::vector<StructuralUnit> PythonAnalyzer::parse_structure(std::string_view text) const {
  return parse_structure_of(text, analyzer_detail::lines_of(text));
}

std::vector<StructuralUnit> PythonAnalyzer::parse_structure_of(std::string_view,
                                                               const std::vector<std::string_view>& lines) const {
  const auto ends = part_ends(lines);
  std::vector<std::vector<StructuralUnit>> parts(ends.size());
  // Each call writes only to its own slot of `parts`, which already has its full size, and merely
  // reads the lines, so the threads need no lock.
  const auto read_part = [&](std::size_t p) { parse_units(lines, p == 0 ? 0 : ends[p - 1], ends[p], parts[p]); };
  if (parts.size() == 1) {
    read_part(0);
    // An element of a vector is not moved out by a plain return; without std::move all units would
    // be copied.
    return std::move(parts[0]);
  }
  parallel_for_throwing(parts.size(), read_part, static_cast<unsigned>(parts.size()));
  std::size_t count = 0;
  for (const auto& part : parts) count += part.size();
  std::vector<StructuralUnit> out;
  out.reserve(count);
  // Joins by part index, so the order does not depend on which thread finished first.
  for (auto& part : parts) std::move(part.begin(), part.end(), std::back_inserter(out));
  return out;
}

bool PythonAnalyzer::are_semantically_equivalent(std::string_view a, std::string_view b) const {
  return normalise(a) == normalise(b);
}

// Expects a trimmed line. A line starting with "from " counts only if " import " follows on the
// same line.
bool PythonAnalyzer::is_import_statement(std::string_view t) {
  return starts(t, "import ") || (starts(t, "from ") && t.find(" import ") != std::string_view::npos);
}

// "from a.b import c as d, e" gives module "a.b" and names "c as d, e". For a plain "import a as
// b, c" the whole list "a as b, c" is the module and the names are empty.
std::optional<PythonAnalyzer::ImportParts> PythonAnalyzer::split_import(std::string_view line) {
  auto t = text::trim(line);
  if (starts(t, "from ")) {
    auto r = t.substr(5);
    auto pos = r.find(" import ");
    if (pos == std::string_view::npos) return std::nullopt;
    return ImportParts{true, text::trim(r.substr(0, pos)), text::trim(r.substr(pos + 8))};
  }
  if (starts(t, "import ")) return ImportParts{false, text::trim(t.substr(7)), {}};
  return std::nullopt;
}

// Call only with a line that is_import_statement accepts, since the prefix is cut off unchecked.
// The earlier of blank and comma ends the name: "import os, sys" gives "os" and "import a.b as c"
// gives "a.b".
std::string PythonAnalyzer::import_module(std::string_view t) {
  if (starts(t, "from ")) return std::string(analyzer_detail::first_word(t.substr(5)));
  auto rest = t.substr(7);
  std::size_t end = rest.size();
  auto ws = analyzer_detail::find_ws(rest);
  if (ws != std::string_view::npos) end = ws;
  auto comma = rest.find(',');
  if (comma != std::string_view::npos && comma < end) end = comma;
  return std::string(rest.substr(0, end));
}

// Brackets around the list are peeled off first, and a trailing comma adds no name. "(a as b, c)"
// gives "a as b" and "c", or "a" and "c" with cut_alias.
std::vector<std::string> PythonAnalyzer::import_names(std::string_view names, bool cut_alias) {
  while (starts(names, "(")) names.remove_prefix(1);
  while (names.ends_with(")")) names.remove_suffix(1);
  auto pieces = analyzer_detail::split_trim(names, ",");
  if (!cut_alias) return pieces;
  std::vector<std::string> out;
  for (const auto& piece : pieces) {
    std::string_view p = piece;
    auto as = p.find(" as ");
    if (as != std::string_view::npos) p = text::trim(p.substr(0, as));
    if (!p.empty()) out.emplace_back(p);
  }
  return out;
}

// Aliases stay in the names. A plain import has none and returns its whole list as the module,
// which is why parse_units takes the module from import_module instead.
std::pair<std::string, std::vector<std::string>> PythonAnalyzer::parse_import_details(std::string_view line) {
  auto parts = split_import(line);
  if (!parts) return {};
  if (!parts->from) return {std::string(parts->module), {}};
  return {std::string(parts->module), import_names(parts->names, false)};
}

}  // namespace zorv
