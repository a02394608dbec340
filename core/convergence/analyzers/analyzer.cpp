/*
 * Chooses the analyzer for a file path and supplies the default behaviour and text helpers that
 * analyzers can build on. Text is parsed into structural units, which carry a kind, a half-open
 * range of line indices and their content; definitions, and in UnitImportAnalyzer imports too, are
 * then filtered out of those units. A caller that already holds the units can therefore pass them
 * in and avoid a second parse. The helpers in analyzer_detail keep no state: they scan lines, find
 * where bracketed blocks end and normalise text.
 */
#include "core/convergence/analyzers/analyzer.hpp"

#include <algorithm>

#include "core/convergence/analyzers/generic.hpp"
#include "core/convergence/analyzers/go.hpp"
#include "core/convergence/analyzers/javascript.hpp"
#include "core/convergence/analyzers/python.hpp"
#include "core/convergence/analyzers/rust_lang.hpp"
#include "core/convergence/analyzers/typescript.hpp"
#include "core/foundation/language.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

std::vector<Definition> LanguageAnalyzer::extract_definitions(std::string_view text) const {
  return definitions_in(parse_structure(text));
}

// Ignores the units and reads the text again. UnitImportAnalyzer turns this around, with
// extract_imports calling imports_in, so it has to define both: with this default in place the two
// would call each other without end.
std::vector<Import> LanguageAnalyzer::imports_in(std::string_view text, const std::vector<StructuralUnit>&) const {
  return extract_imports(text);
}

std::vector<Definition> LanguageAnalyzer::definitions_in(const std::vector<StructuralUnit>& units) const {
  return analyzer_detail::definitions_from_units(units);
}

// Moves the content out of the definition units, so the caller must not rely on their content
// afterwards. Use definitions_in when the units are still needed whole.
std::vector<Definition> LanguageAnalyzer::definitions_taken(std::vector<StructuralUnit>& units) const {
  return analyzer_detail::definitions_taken_from_units(units);
}

bool LanguageAnalyzer::ordering_matters(UnitKind kind) const {
  switch (kind) {
    case UnitKind::Definition:
    case UnitKind::Statement:
    case UnitKind::IntraFunction:
    case UnitKind::Other:
      return true;
    default:
      return false;
  }
}

// Consumes one run of blank lines or one comment starting at line i, which must be a valid index.
// On a match it appends a single unit and returns the index of the first line after it. A return
// value equal to i means that nothing matched and out is unchanged, so the caller has to handle
// the line itself.
std::size_t LanguageAnalyzer::scan_blank_or_comment(const std::vector<std::string_view>& lines, std::size_t i,
                                                    CommentStyle style, std::vector<StructuralUnit>& out) {
  using analyzer_detail::join_range;
  using analyzer_detail::make_unit;
  const std::size_t n = lines.size();
  const auto t = text::trim(lines[i]);
  const auto run = [&](UnitKind kind, std::size_t end) {
    out.push_back(make_unit(kind, i, end, join_range(lines, i, end)));
    return end;
  };
  const auto line_run = [&](std::string_view marker) {
    std::size_t j = i;
    while (j < n && text::trim(lines[j]).starts_with(marker)) ++j;
    return run(UnitKind::Comment, j);
  };
  if (t.empty()) {
    std::size_t j = i;
    while (j < n && text::trim(lines[j]).empty()) ++j;
    return run(UnitKind::Blank, j);
  }
  if (style == CommentStyle::Hash) return t.starts_with("#") ? line_run("#") : i;
  if (t.starts_with("/*") && style == CommentStyle::NestedSlash) {
    // Stays at n when the comment is never closed, which makes the unit run to the end of the
    // file. It also serves as the "not found yet" flag in the loop condition.
    std::size_t end = n;
    long depth = 0;
    for (std::size_t j = i; j < n && end == n; ++j) {
      auto l = lines[j];
      for (std::size_t k = 0; k + 1 < l.size(); ++k) {
        if (l[k] == '/' && l[k + 1] == '*') {
          ++depth;
          ++k;
        } else if (l[k] == '*' && l[k + 1] == '/') {
          if (depth == 1) {
            end = j + 1;
            break;
          }
          --depth;
          ++k;
        }
      }
    }
    return run(UnitKind::Comment, end);
  }
  if (t.starts_with("/*")) {
    std::size_t j = i;
    while (j < n && lines[j].find("*/") == std::string_view::npos) ++j;
    return run(UnitKind::Comment, j < n ? j + 1 : n);
  }
  if (t.starts_with("//")) return line_run("//");
  return i;
}

std::vector<Import> UnitImportAnalyzer::extract_imports(std::string_view text) const {
  return imports_in(text, parse_structure(text));
}

std::vector<Import> UnitImportAnalyzer::imports_in(std::string_view, const std::vector<StructuralUnit>& units) const {
  std::vector<Import> out;
  for (const auto& u : units) {
    if (u.kind != UnitKind::Import) continue;
    // The unit's content is copied into the Import below because the units are const here; only
    // the module and names, which are local, are moved.
    auto [module, names] = details_(u.content);
    out.push_back(Import{std::move(module), std::move(names), u.content});
  }
  return out;
}

// Unlike the base version, this leaves out Definition, so definitions may be reordered for
// analyzers that use it.
bool UnitImportAnalyzer::ordering_matters(UnitKind kind) const {
  return kind == UnitKind::Statement || kind == UnitKind::IntraFunction || kind == UnitKind::Other;
}

// Never returns null: C and unknown languages leave the switch and get the generic analyzer.
std::unique_ptr<LanguageAnalyzer> analyzer_for_path(std::string_view path) {
  switch (language_for_path(path)) {
    case Language::Python: return std::make_unique<PythonAnalyzer>();
    case Language::Rust: return std::make_unique<RustAnalyzer>();
    case Language::TypeScript: return std::make_unique<TypeScriptAnalyzer>();
    case Language::JavaScript: return std::make_unique<JavaScriptAnalyzer>();
    case Language::Go: return std::make_unique<GoAnalyzer>();
    case Language::C:
    case Language::Unknown: break;
  }
  return std::make_unique<GenericAnalyzer>();
}

namespace analyzer_detail {

std::vector<std::string_view> lines_of(std::string_view text) { return text::split_lines(text); }

// Joins lines [from, to) with "\n" and adds no newline at the end. A range past the end is
// clamped, and an empty one gives an empty string.
std::string join_range(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
  to = std::min(to, lines.size());
  if (from >= to) return {};
  // Lines cut from one text lie one "\n" apart in it: their join is the
  // text between, copied at once.
  bool adjacent = true;
  std::size_t size = lines[from].size();
  for (std::size_t i = from + 1; i < to; ++i) {
    // The pointer test must come first: only when the next line starts one byte further on is the
    // byte between them known to be part of the same text and fit to read.
    adjacent = adjacent && lines[i].data() == lines[i - 1].data() + lines[i - 1].size() + 1 &&
               lines[i - 1].data()[lines[i - 1].size()] == '\n';
    size += 1 + lines[i].size();
  }
  if (adjacent) return std::string(lines[from].data(), size);
  std::string out;
  out.reserve(size);
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// Trims each line, drops the blank ones and joins the rest with single spaces; spacing inside a
// line is kept. "a(\n  b\n)" becomes "a( b )".
std::string one_line(std::string_view text) {
  std::string out;
  for (auto line : lines_of(text)) {
    auto l = text::trim(line);
    if (l.empty()) continue;
    if (!out.empty()) out += ' ';
    out += l;
  }
  return out;
}

StructuralUnit make_unit(UnitKind kind, std::size_t start, std::size_t end, std::string content) {
  StructuralUnit u;
  u.kind = kind;
  u.start_line = start;
  u.end_line = end;
  u.content = std::move(content);
  return u;
}

namespace {

// Decodes the scalar value at i; invalid bytes give U+FFFD of length 1.
char32_t decode_one(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  // The high bits of the lead byte give the sequence length; 0 marks a continuation byte or
  // another byte that can't start a sequence.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb >> 6) != 0x2) {
      len = 1;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits. For C3 A9, the lead leaves 3, and 3 shifted by 6 with
    // 0x29 added gives 0xE9.
    c = (c << 6) | (cb & 0x3F);
  }
  len = n;
  return c;
}

}  // namespace

// Returns the longest prefix made of letters, digits and the ASCII characters in extra; even an
// underscore counts only if extra lists it. Non-ASCII characters are decoded first, and an invalid
// byte ends the prefix. The result is a view into s and may be empty.
std::string_view ident_prefix(std::string_view s, std::string_view extra) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if ((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || extra.find(static_cast<char>(b)) != std::string_view::npos) {
        ++i;
        continue;
      }
      break;
    }
    std::size_t len = 1;
    char32_t c = decode_one(s, i, len);
    if (c == 0xFFFD || !text::is_alphanumeric(c)) break;
    i += len;
  }
  return s.substr(0, i);
}

std::string_view rtrim(std::string_view s) { return text::trim_end(s); }

std::size_t find_ws(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII, nearly every byte of code, needs no decoding.
    if (const auto b = static_cast<unsigned char>(s[i]); b < 0x80) {
      if (text::is_whitespace(b)) return i;
      ++i;
      continue;
    }
    std::size_t len = 1;
    char32_t c = decode_one(s, i, len);
    if (text::is_whitespace(c)) return i;
    i += len;
  }
  return std::string_view::npos;
}

std::string_view first_word(std::string_view s) {
  s = text::trim_start(s);
  auto ws = find_ws(s);
  return ws == std::string_view::npos ? s : s.substr(0, ws);
}

// Empty pieces are dropped, so "a, ,b" split on "," gives "a" and "b". The separator must not be
// empty, or pos would never advance.
std::vector<std::string> split_trim(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    auto next = s.find(sep, pos);
    auto piece = text::trim(s.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    if (!piece.empty()) out.emplace_back(piece);
    if (next == std::string_view::npos) break;
    pos = next + sep.size();
  }
  return out;
}

namespace {

// Take selects at compile time between moving and copying the content, so the copying form can
// also be instantiated with const units.
template <bool Take, class Units>
std::vector<Definition> definition_records(Units& units) {
  std::vector<Definition> out;
  out.reserve(static_cast<std::size_t>(
      std::count_if(units.begin(), units.end(), [](const StructuralUnit& u) { return u.kind == UnitKind::Definition; })));
  for (auto& u : units) {
    if (u.kind != UnitKind::Definition) continue;
    Definition d;
    d.name = u.name.value_or("");
    auto it = u.metadata.find("def_kind");
    d.kind = it == u.metadata.end() ? "unknown" : it->second;
    if constexpr (Take) {
      d.content = std::move(u.content);
    } else {
      d.content = u.content;
    }
    d.start_line = u.start_line;
    d.end_line = u.end_line;
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace

std::vector<Definition> definitions_from_units(const std::vector<StructuralUnit>& units) {
  return definition_records<false>(units);
}

std::vector<Definition> definitions_taken_from_units(std::vector<StructuralUnit>& units) {
  return definition_records<true>(units);
}

std::string sorted_names(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return join(names, ", ");
}

// Scanning resumes after the inserted text, so a replacement that contains the search string isn't
// expanded again. The search string must not be empty, or the loop would not end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

// Returns the exclusive end of the bracket group that opens at start. All three bracket kinds
// share one depth, which is tested only once a whole line is counted: entries "({", "}", ")" give
// 2, 1, 0 and so an end of start + 3. A first line with no brackets is a group of its own, and an
// unclosed group runs to the end.
std::size_t bracket_group_end(const std::vector<std::string>& brackets, std::size_t start) {
  long depth = 0;
  for (std::size_t j = start; j < brackets.size(); ++j) {
    for (char c : brackets[j]) depth += (c == '(' || c == '[' || c == '{') - (c == ')' || c == ']' || c == '}');
    if (depth <= 0) return j + 1;
  }
  return brackets.size();
}

// Finds the exclusive end of a braced item. Braces are counted in brackets, which needs an entry
// for every line, while line endings are read from lines. If the block never closes, the rest of
// the file belongs to it.
std::size_t brace_block_end(const std::vector<std::string_view>& lines, const std::vector<std::string>& brackets,
                            std::size_t start, std::string_view one_line_ends) {
  if (start >= lines.size()) return lines.size();
  auto first = text::trim(lines[start]);
  if (!first.empty() && one_line_ends.find(first.back()) != std::string_view::npos &&
      brackets[start].find('{') == std::string::npos) {
    return start + 1;
  }
  long count = 0;
  bool opened = false;
  for (std::size_t j = start; j < lines.size(); ++j) {
    for (char c : brackets[j]) {
      if (c == '{') {
        ++count;
        opened = true;
      } else if (c == '}') {
        if (opened && count == 1) return j + 1;
        --count;
      }
    }
    // Handles an item spread over lines that ends without a body: "void f(" followed by "int a);"
    // ends at start + 2. Once a brace has opened, semicolons no longer matter.
    if (j > start && !opened && text::trim(lines[j]).ends_with(";")) return j + 1;
  }
  return lines.size();
}

// Reduces braced code to a form in which trailing spaces, the given trailing characters, a comma
// before "}" and repeated blank lines make no difference. Leading indentation is kept.
std::string normalise_braced(std::string_view text, std::string_view trailing) {
  std::vector<std::string> kept;
  bool prev_empty = false;
  for (auto line : lines_of(text)) {
    auto l = rtrim(line);
    if (l.empty()) {
      if (!prev_empty) kept.emplace_back();
      prev_empty = true;
      continue;
    }
    prev_empty = false;
    // Characters are stripped in the order given, one pass for each: with ";," the line "x,;"
    // becomes "x", but "x;," becomes "x;".
    for (char c : trailing) {
      while (!l.empty() && l.back() == c) l.remove_suffix(1);
    }
    // Two patterns are needed to cover both spacings: "{ a, }" becomes "{ a }" and "{a,}" becomes
    // "{a}".
    std::string s = replace_all(std::string(l), ", }", " }");
    s = replace_all(std::move(s), ",}", "}");
    kept.push_back(std::move(s));
  }
  std::size_t b = 0;
  while (b < kept.size() && kept[b].empty()) ++b;
  std::size_t e = kept.size();
  while (e > b && kept[e - 1].empty()) --e;
  return join(std::vector<std::string>(kept.begin() + static_cast<long>(b),
                                       kept.begin() + static_cast<long>(e)),
              "\n");
}

}  // namespace analyzer_detail

}  // namespace zorv
