#include "core/convergence/rule_resolver.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/analyzers/python.hpp"
#include "core/convergence/cleanup.hpp"
#include "core/convergence/decorators.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/import_merge.hpp"
#include "core/convergence/line_items.hpp"
#include "core/convergence/merge_texts.hpp"
#include "core/convergence/moves.hpp"
#include "core/convergence/syntax.hpp"
#include "core/convergence/traceability.hpp"
#include "core/convergence/verifier.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

// The lines trimmed, as a set: the checks below compare every line of one
// side with those of the other, and thousands of lines a side are common.
std::unordered_set<std::string_view> trimmed_set(const std::vector<std::string>& lines) {
  std::unordered_set<std::string_view> out;
  out.reserve(lines.size());
  for (const auto& l : lines) out.insert(text::trim(l));
  return out;
}

}  // namespace

std::vector<std::string> extract_additions(const std::vector<std::string>& side_lines,
                                           const std::vector<std::string>& base_lines) {
  // Each base line accounts for one side line equal to it once trimmed.
  std::unordered_map<std::string_view, std::size_t> unmatched;
  for (const auto& b : base_lines) ++unmatched[text::trim(b)];
  std::vector<std::string> additions;
  for (const auto& line : side_lines) {
    const auto it = unmatched.find(text::trim(line));
    if (it != unmatched.end() && it->second > 0) {
      --it->second;
    } else {
      additions.push_back(line);
    }
  }
  return additions;
}

std::optional<std::vector<std::string>> try_additive_composition(const std::vector<std::string>& base_lines,
                                                                 const std::vector<std::string>& left_lines,
                                                                 const std::vector<std::string>& right_lines,
                                                                 bool left_first) {
  // A base line is kept with its indentation: a side that re-indented it
  // moved it into a block or out of one (wrapped it in a "try:"), which
  // the base lines written as they were would undo.
  const auto kept = [](const std::vector<std::string>& lines) {
    std::unordered_set<std::string_view> out;
    for (const auto& l : lines) out.insert(text::trim_end(l));
    return out;
  };
  const auto in_left = kept(left_lines), in_right = kept(right_lines);
  for (const auto& b : base_lines) {
    const auto t = text::trim_end(b);
    if (!in_left.count(t) || !in_right.count(t)) return std::nullopt;
  }
  const auto left_add = extract_additions(left_lines, base_lines);
  auto right_add = extract_additions(right_lines, base_lines);
  if (left_add.empty() && right_add.empty()) return std::nullopt;
  const auto left_added = trimmed_set(left_add);
  std::erase_if(right_add, [&](const std::string& r) { return left_added.count(text::trim(r)) > 0; });
  std::vector<std::string> out = base_lines;
  const auto& first = left_first ? left_add : right_add;
  const auto& second = left_first ? right_add : left_add;
  out.insert(out.end(), first.begin(), first.end());
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

namespace {

using Lines = std::vector<std::string>;

// One import statement (possibly several lines) or one blank line.
struct ImportStatement {
  Lines lines;
  bool blank = false;

  std::string text() const {
    std::string out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (k) out += '\n';
      out += lines[k];
    }
    return out;
  }
  std::string trimmed_key() const {
    std::string out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (k) out += '\n';
      out += text::trim(lines[k]);
    }
    return out;
  }
};

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

// A re-export names its source: "... from 'x'" with a quote after "from".
bool is_reexport(std::string_view t) {
  const std::size_t at = t.rfind(" from ");
  if (at == std::string_view::npos) return false;
  const auto rest = text::trim(t.substr(at + 6));
  return !rest.empty() && (rest[0] == '\'' || rest[0] == '"' || rest[0] == '`');
}

bool is_require_binding(std::string_view t) {
  const std::size_t at = t.find("require(");
  if (at == std::string_view::npos) return false;
  if (at == 0) return true;
  if (!(starts(t, "const ") || starts(t, "let ") || starts(t, "var "))) return false;
  const auto head = text::trim(t.substr(0, at));
  return !head.empty() && head.back() == '=';
}

// The statement's trimmed lines joined by blanks, tested as a whole.
bool is_real_import(std::string_view t) {
  if (starts(t, "import ") || starts(t, "import{")) return true;
  if (PythonAnalyzer::is_import_statement(t)) return true;
  if (starts(t, "export ") || starts(t, "export{")) return is_reexport(t);
  if (is_rust_use(t)) return ends(t, ";");
  if (starts(t, "mod ") || starts(t, "pub mod ")) return ends(t, ";") && t.find('{') == std::string_view::npos;
  if (starts(t, "#include ") || starts(t, "#include<")) return true;
  return is_require_binding(t);
}

// Cuts a side into import statements (a statement continues while a brace
// or a Go import block is open); nothing when some statement is not a real
// import or a block stays open.
std::optional<std::vector<ImportStatement>> import_statements(const Lines& lines) {
  std::vector<ImportStatement> out;
  long depth = 0;
  ImportStatement current;
  bool seen_import = false;
  for (const auto& line : lines) {
    const auto t = text::trim(line);
    if (t.empty()) {
      if (depth > 0) {
        current.lines.push_back(line);
      } else {
        out.push_back(ImportStatement{{line}, true});
      }
      continue;
    }
    current.lines.push_back(line);
    depth = import_merge_detail::import_depth(t, depth);
    if (depth == 0) {
      if (!is_real_import(analyzer_detail::one_line(current.text()))) return std::nullopt;
      seen_import = true;
      out.push_back(std::move(current));
      current = ImportStatement{};
    }
  }
  if (depth != 0 || !current.lines.empty() || !seen_import) return std::nullopt;
  return out;
}

Lines flatten(const std::vector<ImportStatement>& statements) {
  Lines out;
  for (const auto& s : statements) out.insert(out.end(), s.lines.begin(), s.lines.end());
  return out;
}

bool occurs(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::unordered_set<std::string_view> line_set(const Lines& lines) {
  return std::unordered_set<std::string_view>(lines.begin(), lines.end());
}

bool all_occur(const Lines& needles, const Lines& hay) {
  const auto in_hay = line_set(hay);
  return std::all_of(needles.begin(), needles.end(), [&](const std::string& l) { return in_hay.count(l) > 0; });
}

Lines concat(const Lines& first, const Lines& second) {
  Lines out = first;
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

// Whether every non-blank line of both sides is still in the output
// (compared trimmed); derive attributes are folded into one line by design.
bool keeps_every_line(const Lines& output, const Lines& left, const Lines& right) {
  std::unordered_set<std::string_view> have;
  for (const auto& l : output) have.insert(text::trim(l));
  for (const Lines* side : {&left, &right}) {
    for (const auto& l : *side) {
      const auto t = text::trim(l);
      if (t.empty() || is_derive_line(t)) continue;
      if (!have.count(t)) return false;
    }
  }
  return true;
}

enum class ImportPath { Insertion, General };

// What a region's rules work with: the file's path and import language and
// the reason the last rule that refused an unsound result gave.
struct RegionContext {
  std::string_view path;
  Language language = Language::Unknown;
  bool left_first = true;
  std::string declined;
  // The base line that opens the block around the region ("enum Color {"),
  // else empty.
  std::string_view opener;
  // A base line of the region has a copy just above or below it: which
  // copy a side changed is a guess.
  bool copied = false;
};


// The import language of a file, else of the lines themselves.
Language region_language(std::string_view path, const Lines& left, const Lines& right) {
  const Language by_path = language_for_path(path);
  if (by_path != Language::Unknown) return by_path;
  switch (const Language by_lines = detect_import_language(concat(left, right))) {
    case Language::Python:
    case Language::Rust:
    case Language::Go:
    case Language::TypeScript:
    case Language::JavaScript: return by_lines;
    default: return Language::Unknown;
  }
}

// Why the lines a rule made from two import sides are no sound union (a
// binding lost or bound twice); for other regions, why their one-line
// imports bind a name twice. Empty when sound.
std::string import_problem(const Lines& out, const Lines& left, const Lines& right, Language language) {
  if (language == Language::Unknown) return {};
  if (import_statements(left) && import_statements(right))
    return import_union_problem(out, left, right, language).value_or("");
  Lines imports;
  for (const auto& line : out)
    if (is_import_line(line) && import_bindings(line, language)) imports.push_back(line);
  return import_union_problem(imports, {}, {}, language).value_or("");
}

// The name a line assigns or declares first ("x = 1", "let x", "const x:
// T =", "self.x = 2", "x := f()", with its subscripts: "app.config["X"] =
// 1"), else empty.
std::string_view assigned_name(std::string_view line) {
  const auto t =
      text::after_words(line, {"export ", "pub ", "const ", "let ", "var ", "static ", "mut ", "final ", "readonly "});
  auto name = analyzer_detail::ident_prefix(t, "_$.");
  if (name.empty()) return {};
  while (t.size() > name.size() && t[name.size()] == '[') {
    const std::size_t close = t.find(']', name.size());
    if (close == std::string_view::npos) return {};
    name = t.substr(0, close + 1);
  }
  auto rest = text::trim(t.substr(name.size()));
  if (rest.starts_with(":=")) return name;
  if (rest.starts_with(":")) rest = text::trim(rest.substr(rest.find('=') == std::string_view::npos ? rest.size() : rest.find('=')));
  if (rest.starts_with("=") && !rest.starts_with("==") && !rest.starts_with("=>")) return name;
  return {};
}

// The names an "if" header at the start of the lines tests ("if b == 0:"
// gives b, "if p == nil {" gives p, and so do "elif b == 0:" and "} else
// if (b == 0) {": branches of one chain run in order, so two added at one
// place overlap or not); empty when the lines open with no condition.
std::vector<std::string> condition_names(const Lines& lines) {
  static constexpr std::string_view kWords[] = {"if",   "not",  "and",  "or",    "is",    "in",   "None",
                                                "nil",  "null", "true", "false", "True",  "False", "undefined",
                                                "let",  "Some", "Ok",   "Err",   "len",   "self", "this"};
  const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return !text::trim(l).empty(); });
  if (first == lines.end()) return {};
  auto t = text::trim(*first);
  if (t.starts_with("elif ")) t.remove_prefix(2);
  if (t.starts_with('}')) t = text::trim(t.substr(1));
  if (t.starts_with("else ")) t = text::trim(t.substr(5));
  if (!t.starts_with("if ") && !t.starts_with("if(")) return {};
  std::vector<std::string> names;
  for (std::size_t k = 2; k < t.size();) {
    const auto word = analyzer_detail::ident_prefix(t.substr(k), "_");
    if (word.empty()) {
      ++k;
      continue;
    }
    const bool digit = word.front() >= '0' && word.front() <= '9';
    if (!digit && std::find(std::begin(kWords), std::end(kWords), word) == std::end(kWords))
      names.emplace_back(word);
    k += word.size();
  }
  return names;
}

// The width of a line's leading blanks.
std::size_t indent_of(std::string_view line) {
  const auto k = line.find_first_not_of(" \t");
  return k == std::string_view::npos ? line.size() : k;
}

// The brackets a line opens less those it closes, strings left out, and the
// lowest that count falls to along the line.
struct BracketCount {
  long net = 0;
  long lowest = 0;
};

BracketCount count_brackets(std::string_view line) {
  BracketCount c;
  char quote = 0;
  for (std::size_t k = 0; k < line.size(); ++k) {
    const char ch = line[k];
    if (quote) {
      if (ch == '\\') ++k;
      else if (ch == quote) quote = 0;
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
    } else if (ch == '{' || ch == '[' || ch == '(') {
      ++c.net;
    } else if (ch == '}' || ch == ']' || ch == ')') {
      c.lowest = std::min(c.lowest, --c.net);
    }
  }
  return c;
}

// Whether lines close every bracket they open and none they did not.
bool balanced(const Lines& lines) {
  long depth = 0;
  for (const auto& l : lines) {
    const BracketCount c = count_brackets(l);
    if (depth + c.lowest < 0) return false;
    depth += c.net;
  }
  return depth == 0;
}

// The lines of a side's additions that give entries of the block around
// them: not those inside a bracket the additions open, nor (in YAML) those
// of a list item or a key's nested block the additions begin, nor (in
// TOML) those after a table header they add, nor (in YAML) those after a
// document start they add. A key there belongs to a new
// object, item or table of this side's own: two added list steps may both
// have a "run", two added services an "image", two "[[bin]]" a "name".
Lines enclosing_entry_lines(const Lines& side, std::string_view path) {
  const bool yaml = path.ends_with(".yml") || path.ends_with(".yaml");
  const bool toml = path.ends_with(".toml");
  Lines out;
  long depth = 0;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t item_indent = kNone;  // indentation of an added list item's "-" or nesting key
  bool new_table = false;
  for (const auto& line : side) {
    const auto t = text::trim(line);
    const std::size_t indent = indent_of(line);
    if (yaml && !t.empty() && !t.starts_with('#') && item_indent != kNone && indent <= item_indent) item_indent = kNone;
    if (toml && depth == 0 && t.starts_with('[')) new_table = true;
    // A YAML "---" begins a document of the side's own.
    if (yaml && indent == 0 && (t == "---" || t.starts_with("--- "))) new_table = true;
    if (depth == 0 && item_indent == kNone && !new_table) out.push_back(line);
    if (yaml && item_indent == kNone && (t == "-" || t.starts_with("- ") || (t.ends_with(':') && !t.starts_with('#'))))
      item_indent = indent;
    depth = std::max(0L, depth + count_brackets(t).net);
  }
  return out;
}

// The pattern a match arm or case label at the top of the lines matches
// ("2" of Rust's "2 => 22,", "'a'" of "case 'a':", "default"), or the name
// of a Go interface method line, else empty. A second arm for one pattern
// is never reached; a Go interface holds a method name once.
std::string_view arm_pattern(std::string_view line, Language language) {
  const auto t = text::trim(line);
  if (t.starts_with("//") || t.starts_with('#')) return {};
  if (language == Language::Rust) {
    const std::size_t arrow = t.find("=>");
    return arrow == std::string_view::npos ? std::string_view() : text::trim(t.substr(0, arrow));
  }
  if (language == Language::Unknown || language == Language::C) return {};
  if (language != Language::Python && t.starts_with("default:")) return "default";
  if (!t.starts_with("case ")) {
    // A Go interface's method ("Put(k, v string)"): one name, one method.
    if (language != Language::Go) return {};
    const auto name = analyzer_detail::ident_prefix(t, "_");
    return !name.empty() && t.substr(name.size()).starts_with('(') ? name : std::string_view();
  }
  if (language == Language::Python) return t.ends_with(':') ? text::trim(t.substr(5, t.size() - 6)) : std::string_view();
  const std::size_t colon = t.find(':');
  return colon == std::string_view::npos ? std::string_view() : text::trim(t.substr(5, colon - 5));
}

// The pattern of a match or switch arm a line opens, by the file's
// language ("> 500" of C#'s "> 500 => \"large\",", "in 1..5" of Kotlin's
// "in 1..5 ->", "Some(n) if n > 3" of Rust's), else empty.
std::string_view arm_of(std::string_view line, std::string_view path) {
  const std::string_view ext = path_extension(path);
  const bool fat = ext == "rs" || ext == "cs" || ext == "scala" || ext == "php";
  const bool thin = ext == "kt" || ext == "kts" || ext == "java";
  auto t = text::trim(line);
  if (t.starts_with("//")) return {};
  if (ext == "swift" || ext == "java" || ext == "cs") {
    if (t.starts_with("case ") && t.ends_with(':')) return text::trim(t.substr(5, t.size() - 6));
  }
  if (!fat && !thin) return {};
  if (t.starts_with("case ")) t = text::trim_start(t.substr(5));
  const std::size_t arrow = t.find(fat ? "=>" : "->");
  return arrow == std::string_view::npos ? std::string_view() : text::trim(t.substr(0, arrow));
}

// Whether an arm's pattern overlaps others by its form: a comparison, a
// range, a type test or binding, a guard, a catch-all. Literals and
// named constants match one value each, whatever their order.
bool order_matters(std::string_view p) {
  for (const std::string_view lead : {"<", ">", "in ", "!in ", "is ", "!is ", "not "})
    if (p.starts_with(lead)) return true;
  for (const std::string_view inner : {" when ", " if ", "..", " and ", " or ", " < ", " > ", " <= ", " >= ", "&&", "||"})
    if (p.find(inner) != std::string_view::npos) return true;
  const auto first = analyzer_detail::ident_prefix(p, "_");
  if (first.empty()) return false;
  const auto rest = text::trim(p.substr(first.size()));
  // "Circle c" binds a type; "n" alone binds anything.
  if (std::isupper(static_cast<unsigned char>(first[0])) && !analyzer_detail::ident_prefix(rest, "_").empty() &&
      analyzer_detail::ident_prefix(rest, "_").size() == rest.size())
    return true;
  // A catch-all ("_", "else", "default") takes what the arms above it
  // leave: an arm put below it is never reached.
  return rest.empty() && (first[0] == '_' || std::islower(static_cast<unsigned char>(first[0]))) &&
         first != "null" && first != "true" && first != "false" && first != "nil";
}

// Where both sides add arms at one place and one of them matches by its
// form rather than one value: that arm's pattern, else empty.
std::string_view ordered_arm(const Lines& left, const Lines& right, std::string_view path) {
  std::array<std::vector<std::string_view>, 2> arms;
  for (std::size_t s = 0; s < 2; ++s)
    for (const auto& line : s == 0 ? left : right)
      if (const auto p = arm_of(line, path); !p.empty()) arms[s].push_back(p);
  if (arms[0].empty() || arms[1].empty()) return {};
  for (const auto& side : arms)
    for (const std::string_view p : side)
      if (order_matters(p)) return p;
  return {};
}

// Whether lines hold anything but blanks and comments.
bool has_code(const Lines& side) {
  return std::any_of(side.begin(), side.end(), [](const std::string& l) {
    const auto t = text::trim(l);
    return !t.empty() && !t.starts_with("//") && !t.starts_with("# ") && t != "#";
  });
}

// A call at the start of a line whose first argument is a string literal
// ("parser.add_argument("--verbose"", "app.get("/users""), labelled or not
// (a Swift package's ".target(name: "Kit""), from its start to the
// literal's end; else empty. Two such calls register one key.
std::string_view registered_key(std::string_view line) {
  const auto t = text::trim(line);
  const auto callee = analyzer_detail::ident_prefix(t, "_$.");
  if (callee.empty() || callee.find('.') == std::string_view::npos || t.size() < callee.size() + 3 ||
      t[callee.size()] != '(')
    return {};
  std::size_t at = callee.size() + 1;
  const auto label = analyzer_detail::ident_prefix(t.substr(at), "_");
  if (!label.empty() && t.substr(at + label.size()).starts_with(": ")) at += label.size() + 2;
  const char quote = at < t.size() ? t[at] : '\0';
  if (quote != '"' && quote != '\'') return {};
  const std::size_t close = t.find(quote, at + 1);
  return close == std::string_view::npos ? std::string_view() : t.substr(0, close + 1);
}

// The first key `key_of` reads from a line of `left` that it reads from a
// line of `right` too, else empty.
template <typename KeyOf>
std::string_view key_on_both(const Lines& left, const Lines& right, KeyOf key_of) {
  std::unordered_set<std::string_view> right_keys;
  for (const auto& b : right)
    if (const auto key = key_of(b); !key.empty()) right_keys.insert(key);
  for (const auto& a : left)
    if (const auto key = key_of(a); !key.empty() && right_keys.count(key)) return key;
  return {};
}

// Why two sides' additions at one place cannot simply both be kept: both
// define one name (by the language's rules of what may repeat), both assign
// one name, or - unless both add whole definitions - both write the same
// line, which is one change made twice or two versions of one change.
// `placed`: the lines stand where their sides put them (additions beside
// a line the other side rewrote), so no order between them is chosen.
std::string additions_problem(const Lines& left, const Lines& right, std::string_view path, bool compare_lines,
                              bool placed = false) {
  const auto analyzer = analyzer_for_path(path);
  const Language language = language_for_path(path);
  const auto keys_of = [&](const Lines& side, bool& only_definitions) {
    const std::string text = fmt::format("{}", fmt::join(side, "\n"));
    only_definitions = false;
    for (const auto& u : analyzer->parse_structure(text)) {
      if (u.kind == UnitKind::Blank || u.kind == UnitKind::Comment) continue;
      if (u.kind != UnitKind::Definition) {
        only_definitions = false;
        break;
      }
      only_definitions = true;
    }
    std::vector<std::string> keys;
    for (const auto& d : analyzer->extract_definitions(text))
      if (auto k = definition_identity(d, language)) keys.push_back(std::move(*k));
    return keys;
  };
  bool left_defs = false, right_defs = false;
  const auto lk = keys_of(left, left_defs);
  const auto rk = keys_of(right, right_defs);
  const std::unordered_set<std::string_view> right_keys(rk.begin(), rk.end());
  for (const auto& k : lk)
    if (right_keys.count(k)) return fmt::format("both sides add a definition of '{}'", k);
  if (left_defs && right_defs) return {};
  // In a data file a key inside an entry a side adds is that entry's own.
  const bool data = language == Language::Unknown;
  const Lines left_scope = data ? enclosing_entry_lines(left, path) : left;
  const Lines right_scope = data ? enclosing_entry_lines(right, path) : right;
  // Go's blank identifier holds nothing: "_ = x" twice assigns no name.
  const auto assigned = [&](std::string_view line) {
    const auto name = assigned_name(line);
    return language == Language::Go && name == "_" ? std::string_view() : name;
  };
  std::unordered_set<std::string_view> right_assigned;
  for (const auto& b : right_scope)
    if (const auto name = assigned(b); !name.empty()) right_assigned.insert(name);
  for (const auto& a : left_scope) {
    const auto name = assigned(a);
    if (!name.empty() && right_assigned.count(name))
      return fmt::format("both sides assign '{}' at the same place", name);
  }
  // One key given twice: the mapping, struct or interface would hold it
  // with two values or types.
  // Keys inside an object or list item a side adds are that new entry's own.
  const Lines right_entries = enclosing_entry_lines(right, path);
  const Lines left_entries = enclosing_entry_lines(left, path);
  if (const auto key = key_on_both(left_entries, right_entries, entry_key); !key.empty())
    return fmt::format("both sides add an entry '{}' at the same place", key);
  // Each side ends the block at this place: whatever follows the first
  // end, the other side's, never runs.
  // Only a line at the additions' own level counts: one inside a block
  // they open (a guard's "if ...: return") ends that block alone.
  const auto ends_block = [](const Lines& side) {
    std::size_t level = std::string::npos;
    for (const auto& l : side)
      if (!text::trim(l).empty()) level = std::min(level, indent_of(l));
    return std::any_of(side.begin(), side.end(), [&](const std::string& l) {
      const auto t = text::trim(l);
      if (t.empty() || indent_of(l) != level) return false;
      const auto word = analyzer_detail::ident_prefix(t, "_$");
      return word == "return" || word == "raise" || word == "throw";
    });
  };
  if (ends_block(left_entries) && ends_block(right_entries))
    return "both sides end the block at the same place (a return or raise each): one of them would never run";
  // A decorator added above the definition after this place would
  // decorate the other side's lines put between it and the definition
  // instead. Decorators alone on both sides stack on the definition, as
  // decorator merging does.
  const auto decorates_below = [](const Lines& side) {
    for (auto l = side.rbegin(); l != side.rend(); ++l)
      if (!text::trim(*l).empty()) return is_decorator_line(*l) && !text::trim(*l).starts_with("#");
    return false;
  };
  const auto only_decorators = [](const Lines& side) {
    return std::all_of(side.begin(), side.end(),
                       [](const std::string& l) { return text::trim(l).empty() || is_decorator_line(l); });
  };
  const bool left_decorates = decorates_below(left);
  if (!placed && (left_decorates || decorates_below(right)) && has_code(left) && has_code(right) &&
      !(only_decorators(left) && only_decorators(right)))
    return "both sides add at the place above a definition, one of them a decorator of it: the other side's lines "
           "would come between it and what it decorates";
  // One thing registered twice: a route, a command line option, a
  // handler, by one call on one literal key.
  if (const auto key = key_on_both(left_entries, right_entries, registered_key); !key.empty())
    return fmt::format("both sides add '{}' at the same place: one thing registered twice", key);
  // Handlers of one try run in order: two added at one place are left to
  // the file's check, which knows the exception classes and keeps them
  // only where no error reaches both.
  // Two arms for one pattern: the second is dead, one side's arm lost.
  const Language language_of_path = language_for_path(path);
  const auto arm = [&](std::string_view line) { return arm_pattern(line, language_of_path); };
  if (const auto p = key_on_both(left_entries, right_entries, arm); !p.empty())
    return fmt::format("both sides add an arm for '{}' at the same place", p);
  if (const auto p = ordered_arm(left_entries, right_entries, path); !p.empty())
    return fmt::format("both sides add arms at the same place, and the arm for '{}' matches by a comparison, a "
                       "range, a type or a guard: the order of the two sides' arms decides which runs",
                       p);
  if (!compare_lines) return {};
  // Two conditions on one thing added at one place are two versions of one
  // guard, not two guards.
  const auto lc = condition_names(left);
  for (const auto& name : condition_names(right))
    if (std::find(lc.begin(), lc.end(), name) != lc.end())
      return fmt::format("both sides add a condition on '{}' at the same place", name);
  const auto right_lines = trimmed_set(right_scope);
  for (const auto& a : left_scope) {
    if (is_trivial(a, path)) continue;
    const auto t = text::trim(a);
    if (right_lines.count(t)) return fmt::format("both sides insert '{}' at the same place", t);
  }
  return {};
}

// Import accumulation over real import statements; a statement is kept
// whole, so lines inside braces are never de-duplicated or sorted apart.
std::optional<Lines> accumulate_imports(const Lines& left, const Lines& right, bool left_first, ImportPath path) {
  if (left.empty() || right.empty()) return std::nullopt;
  if (!is_import_region(left) || !is_import_region(right)) return std::nullopt;
  const auto ls = import_statements(left);
  const auto rs = import_statements(right);
  if (!ls || !rs) return std::nullopt;
  switch (detect_import_language(concat(left, right))) {
    case Language::JavaScript: return merge_js_imports(left, right);
    case Language::Python: return merge_python_imports(left, right);
    case Language::Go: return merge_go_imports(left, right);
    default: break;
  }
  const auto& first = left_first ? *ls : *rs;
  const auto& second = left_first ? *rs : *ls;
  std::vector<ImportStatement> all = first;
  all.insert(all.end(), second.begin(), second.end());
  std::vector<ImportStatement> taken;
  if (path == ImportPath::Insertion) {
    // Exact repeats dropped, order kept.
    std::unordered_set<std::string> seen;
    for (auto& s : all)
      if (seen.insert(s.text()).second) taken.push_back(std::move(s));
    return flatten(taken);
  }
  // Both sides in the order of the left and right texts, unique by trimmed
  // text, blank lines left out, then sorted by bytes (stable).
  std::vector<ImportStatement> walk = *ls;
  walk.insert(walk.end(), rs->begin(), rs->end());
  std::unordered_set<std::string> seen;
  for (auto& s : walk) {
    if (s.blank) continue;
    if (seen.insert(s.trimmed_key()).second) taken.push_back(std::move(s));
  }
  std::stable_sort(taken.begin(), taken.end(),
                   [](const ImportStatement& a, const ImportStatement& b) { return a.text() < b.text(); });
  return flatten(taken);
}

// A decorated item: its decorators, the line they decorate and every
// following line up to the next decorator.
struct DecoratedItem {
  Lines decorators;
  std::string target;
  Lines body;
};

struct DecoratedSide {
  Lines preamble;  // lines before the first decorator
  std::vector<DecoratedItem> items;
};

// Nothing when decorators trail with no line to decorate.
std::optional<DecoratedSide> decorated_side(const Lines& lines) {
  DecoratedSide side;
  Lines pending;
  bool open = false;  // the last item has its target
  for (const auto& line : lines) {
    if (text::trim(line).empty()) continue;
    if (is_decorator_line(line)) {
      pending.push_back(line);
      open = false;
      continue;
    }
    if (!pending.empty()) {
      side.items.push_back(DecoratedItem{std::move(pending), line, {}});
      pending.clear();
      open = true;
    } else if (open) {
      side.items.back().body.push_back(line);
    } else {
      side.preamble.push_back(line);
    }
  }
  if (!pending.empty()) return std::nullopt;
  return side;
}

// The attribute a decorator line sets: "@app.route('/a')" gives
// "app.route", "#[cfg(feature = \"a\")]" gives "cfg". Derives (folded into
// one) and Rust lint levels (a union of lints) give nothing.
std::string_view decorator_attribute(std::string_view line) {
  auto t = text::trim(line);
  if (!is_decorator_line(t) || is_derive_line(t)) return {};
  t.remove_prefix(t.starts_with("@") ? 1 : t.starts_with("#[") ? 2 : 3);
  const auto name = text::trim(t.substr(0, t.find_first_of("( =]")));
  for (std::string_view lint : {"allow", "warn", "deny", "expect"})
    if (name == lint) return {};
  return name;
}

// A decorator only one side put on an item that sets an attribute the
// other side, alone, sets to another value: stacked, the item would carry
// two values of one attribute (two routes, two cfg conditions).
std::string attribute_clash(const Lines& one, const Lines& other) {
  const auto in_one = line_set(one), in_other = line_set(other);
  // The first line only `one` has that sets each attribute.
  std::unordered_map<std::string_view, std::string_view> setting;
  for (const auto& b : one) {
    if (in_other.count(b)) continue;
    if (const auto attribute = decorator_attribute(b); !attribute.empty()) setting.try_emplace(attribute, b);
  }
  for (const auto& a : other) {
    if (in_one.count(a)) continue;
    const auto attribute = decorator_attribute(a);
    if (attribute.empty()) continue;
    if (const auto it = setting.find(attribute); it != setting.end())
      return fmt::format("both sides give '{}' a different value on one item: '{}' and '{}'", attribute,
                         text::trim(it->second), text::trim(a));
  }
  return {};
}

std::optional<std::pair<Lines, bool>> merge_decorators(const Lines& base, const Lines& left, const Lines& right,
                                                       RegionContext& ctx) {
  // pair.second: true for preservation, false for consolidation
  const auto any_decorator = [](const Lines& ls) { return std::any_of(ls.begin(), ls.end(), is_decorator_line); };
  if (!any_decorator(left) && !any_decorator(right)) return std::nullopt;
  const auto clash = [&](const Lines& one, const Lines& other) {
    ctx.declined = attribute_clash(one, other);
    if (ctx.declined.empty()) ctx.declined = decorator_order_clash(base, one, other, ctx.language);
    return !ctx.declined.empty();
  };

  const auto ld = decorated_side(left);
  const auto rd = decorated_side(right);
  if (ld && rd && (!ld->items.empty() || !rd->items.empty())) {
    const bool right_primary = right.size() > left.size();
    const DecoratedSide& primary = right_primary ? *rd : *ld;
    const DecoratedSide& secondary = right_primary ? *ld : *rd;
    if (!secondary.preamble.empty() && secondary.preamble != primary.preamble) return std::nullopt;
    Lines out = primary.preamble;
    std::vector<bool> used(secondary.items.size(), false);
    std::unordered_set<std::string> targets;
    for (const auto& item : primary.items) {
      targets.insert(item.target);
      Lines decorators = item.decorators;
      for (std::size_t k = 0; k < secondary.items.size(); ++k) {
        if (used[k] || secondary.items[k].target != item.target) continue;
        // The same item with another body cannot be folded in without
        // losing one of the bodies.
        if (secondary.items[k].body != item.body) return std::nullopt;
        if (clash(item.decorators, secondary.items[k].decorators)) return std::nullopt;
        used[k] = true;
        for (const auto& d : secondary.items[k].decorators)
          if (!occurs(decorators, d)) decorators.push_back(d);
        break;
      }
      const auto merged = consolidate_rust_derives(decorators);
      out.insert(out.end(), merged.begin(), merged.end());
      out.push_back(item.target);
      out.insert(out.end(), item.body.begin(), item.body.end());
    }
    for (std::size_t k = 0; k < secondary.items.size(); ++k) {
      if (used[k]) continue;
      const auto& item = secondary.items[k];
      if (targets.count(item.target)) return std::nullopt;
      const auto merged = consolidate_rust_derives(item.decorators);
      out.insert(out.end(), merged.begin(), merged.end());
      out.push_back(item.target);
      out.insert(out.end(), item.body.begin(), item.body.end());
    }
    return std::pair{std::move(out), true};
  }
  if (std::all_of(left.begin(), left.end(), is_decorator_line) &&
      std::all_of(right.begin(), right.end(), is_decorator_line)) {
    // Both sides decorate the one item that follows the region.
    if (clash(left, right)) return std::nullopt;
    Lines taken;
    std::unordered_set<std::string_view> seen;
    for (const Lines* side : {&left, &right})
      for (const auto& l : *side)
        if (seen.insert(l).second) taken.push_back(l);
    return std::pair{consolidate_rust_derives(taken), false};
  }
  return std::nullopt;
}

// Superset: the longer side when it holds every line of the shorter one,
// unless it keeps a line of the region's base that the shorter side removed
// (taking it would undo that side's change).
std::optional<Lines> superset(const Lines& left, const Lines& right, const Lines& base = {}) {
  const auto undoes = [&](const Lines& winner, const Lines& loser) {
    if (base.empty()) return false;
    const auto in_winner = line_set(winner), in_loser = line_set(loser);
    return std::any_of(base.begin(), base.end(),
                       [&](const std::string& b) { return in_winner.count(b) && !in_loser.count(b); });
  };
  if (left.size() > right.size() && (right.empty() || all_occur(right, left)) && !undoes(left, right)) return left;
  if (right.size() > left.size() && (left.empty() || all_occur(left, right)) && !undoes(right, left)) return right;
  return std::nullopt;
}

RegionResolution resolution(Lines lines, std::string strategy, double confidence) {
  return RegionResolution{std::move(lines), std::move(strategy), confidence};
}

// Whether a file's lines are a set of patterns (".gitignore",
// ".dockerignore", ...): a line both sides add is one line.
bool is_line_set_file(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.size() > 7 && name.starts_with('.') && name.ends_with("ignore");
}

// Both sides' additions to a pattern list: what they begin and end with
// alike once, between them the left's own lines and then the right's not
// already there. A negated pattern ("!keep.log") depends on its place among
// the others, so additions holding one are merged as any other text is.
std::optional<Lines> line_set_union(const Lines& left, const Lines& right, bool left_first) {
  const auto negated = [](const std::string& l) { return text::trim(l).starts_with('!'); };
  if (std::any_of(left.begin(), left.end(), negated) || std::any_of(right.begin(), right.end(), negated))
    return std::nullopt;
  const Lines& a = left_first ? left : right;
  const Lines& b = left_first ? right : left;
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  Lines out(a.begin(), a.end() - static_cast<std::ptrdiff_t>(tail));
  for (std::size_t k = head; k < b.size() - tail; ++k)
    if (text::trim(b[k]).empty() || !occurs(out, b[k])) out.push_back(b[k]);
  out.insert(out.end(), b.end() - static_cast<std::ptrdiff_t>(tail), b.end());
  return out;
}

// How deep an insertion reaches into the blocks open before it, where
// only its lines tell: the indentation of its first line in Python and
// YAML (a YAML list item a step deeper than a key at its indentation: it is
// that key's value), and in TOML and Markdown whether it goes on with the
// table or section before it (keys, text) or opens one (a header, a
// heading). Nothing in other files, whose blocks close with brackets.
std::optional<std::size_t> reach(const Lines& lines, std::string_view path) {
  const auto ext = path_extension(path);
  const bool python = ext == "py" || ext == "pyi", yaml = ext == "yml" || ext == "yaml";
  const bool toml = ext == "toml", markdown = ext == "md" || ext == "markdown";
  if (!python && !yaml && !toml && !markdown) return std::nullopt;
  const auto first = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
    const auto t = text::trim(l);
    return !t.empty() && (markdown || !t.starts_with('#'));
  });
  if (first == lines.end()) return std::nullopt;
  const auto t = text::trim(*first);
  if (toml) return t.starts_with('[') ? 0 : 1;
  if (markdown) return t.starts_with('#') ? 0 : 1;
  const std::size_t deeper = yaml && (t == "-" || t.starts_with("- ")) ? 1 : 0;
  return 2 * indent_of(*first) + deeper;
}

// Whether lines end a preprocessor conditional they did not open: an
// "#else", "#elif" or "#endif" outside any "#if" of their own.
bool ends_branch(const Lines& lines) {
  int depth = 0;
  for (const auto& line : lines) {
    const auto t = text::trim(line);
    if (!t.starts_with('#')) continue;
    const auto d = text::trim_start(t.substr(1));
    if (d.starts_with("if")) ++depth;
    else if (d.starts_with("endif") && depth-- == 0) return true;
    else if (d.starts_with("el") && depth == 0) return true;
  }
  return false;
}

// Which side's insertion goes first when both insert at one place: the one
// reaching deeper, which goes on with the block open before the place
// (after the other, its lines would fall into the other's block: a key
// under the other's new table, a body line after the other's dedent), else
// the spec order's.
bool left_goes_first(const Lines& left, const Lines& right, const RegionContext& ctx) {
  const auto l = reach(left, ctx.path), r = reach(right, ctx.path);
  if (l && r && *l != *r) return *l > *r;
  // Lines that end the preprocessor branch open before the place ("#else",
  // "#endif") go after the other side's, which belong to that branch.
  if (const bool lb = ends_branch(left), rb = ends_branch(right); lb != rb) return rb;
  return ctx.left_first;
}

// Both sides' lines one after the other, unless that keeps one change twice.
std::optional<RegionResolution> concatenated(const ConflictRegion& r, RegionContext& ctx) {
  if (is_line_set_file(ctx.path)) {
    if (auto u = line_set_union(r.left_lines, r.right_lines, ctx.left_first))
      return resolution(std::move(*u), "line-set-union", 0.9);
  }
  // Where each side's lines are whole items, decorators and all, each
  // side's decorators are its own item's ("#[cfg(unix)]" over one twin,
  // "#[cfg(windows)]" over the other): they cannot clash on one item.
  const auto own_items = [](const Lines& lines) {
    const auto side = decorated_side(lines);
    return side && side->preamble.empty() && !side->items.empty();
  };
  if (!own_items(r.left_lines) || !own_items(r.right_lines)) ctx.declined = attribute_clash(r.left_lines, r.right_lines);
  if (ctx.declined.empty() && ends_branch(r.left_lines) && ends_branch(r.right_lines))
    ctx.declined = "both sides end the preprocessor branch open there; the order of their lines is a choice";
  if (ctx.declined.empty()) ctx.declined = additions_problem(r.left_lines, r.right_lines, ctx.path, true);
  if (!ctx.declined.empty()) return std::nullopt;
  return resolution(left_goes_first(r.left_lines, r.right_lines, ctx) ? concat(r.left_lines, r.right_lines)
                                                                      : concat(r.right_lines, r.left_lines),
                    "concatenated", 0.9);
}

std::optional<RegionResolution> insertion_path(const ConflictRegion& r, RegionContext& ctx) {
  const Lines& l = r.left_lines;
  const Lines& rt = r.right_lines;
  if (auto merged = accumulate_imports(l, rt, ctx.left_first, ImportPath::Insertion))
    return resolution(std::move(*merged), "import-accumulation", 0.95);
  if (auto s = superset(l, rt)) return resolution(std::move(*s), "superset-detected", 0.9);
  return concatenated(r, ctx);
}

std::optional<RegionResolution> tail_path(const ConflictRegion& r, RegionContext& ctx) {
  const Lines& l = r.left_lines;
  const Lines& rt = r.right_lines;
  if (l.size() > rt.size() && all_occur(rt, l)) return resolution(l, "superset-detected", 0.95);
  if (rt.size() > l.size() && all_occur(l, rt)) return resolution(rt, "superset-detected", 0.95);
  return concatenated(r, ctx);
}

// A Go key-value line of a composite literal ("\t\"/get\":    handleGet,"):
// its indentation, key with colon, and value; none for another line.
struct KeyedLine {
  std::string_view indent, key, value;
};
std::optional<KeyedLine> keyed_line(std::string_view line) {
  const std::size_t start = line.find_first_not_of('\t');
  if (start == 0 || start == std::string_view::npos) return std::nullopt;
  const std::string_view t = line.substr(start);
  std::size_t colon = 0;
  if (t.starts_with('"')) {
    colon = t.find('"', 1);
    if (colon == std::string_view::npos) return std::nullopt;
    ++colon;
  } else {
    while (colon < t.size() && (std::isalnum(static_cast<unsigned char>(t[colon])) || t[colon] == '_' || t[colon] == '.')) ++colon;
  }
  if (colon == 0 || colon >= t.size() || t[colon] != ':' || colon + 1 >= t.size() || t[colon + 1] != ' ') return std::nullopt;
  const std::string_view value = text::trim_start(t.substr(colon + 1));
  if (value.empty() || value.find('{') != std::string_view::npos || !value.ends_with(',')) return std::nullopt;
  return KeyedLine{line.substr(0, start), t.substr(0, colon + 1), value};
}

// Both sides added entries to a Go composite literal and gofmt realigned
// the base's entries to their own widest key: the base's entries, the
// left's and the right's, aligned as gofmt aligns them (one column after
// the widest key). Only for short one-line entries, which gofmt keeps in
// one column whatever their lengths.
std::optional<Lines> realigned_entries(const Lines& base, const Lines& left, const Lines& right, RegionContext& ctx) {
  if (ctx.language != Language::Go || base.empty() || left.empty() || right.empty()) return std::nullopt;
  // Each side's entries, aligned in one column of its own.
  const auto entries = [](const Lines& side, std::size_t& column) -> std::optional<std::vector<KeyedLine>> {
    std::vector<KeyedLine> out;
    for (const auto& line : side) {
      const auto e = keyed_line(line);
      if (!e || e->key.size() + 1 + e->value.size() > 40) return std::nullopt;
      const std::size_t at = line.size() - e->value.size() - e->indent.size();
      if (column != 0 && at != column) return std::nullopt;
      column = at;
      out.push_back(*e);
    }
    return out;
  };
  std::size_t left_column = 0, right_column = 0, base_column = 0;
  const auto l = entries(left, left_column), r = entries(right, right_column), b = entries(base, base_column);
  // Realigned on both sides: neither keeps the base's column.
  if (!l || !r || !b || left_column == base_column || right_column == base_column) return std::nullopt;
  const auto same = [](const KeyedLine& x, const KeyedLine& y) { return x.key == y.key && x.value == y.value; };
  const auto holds = [&](const std::vector<KeyedLine>& in, const KeyedLine& e) {
    return std::ranges::any_of(in, [&](const KeyedLine& x) { return same(x, e); });
  };
  // Each base entry stays on both sides, only realigned.
  for (const KeyedLine& e : *b)
    if (!holds(*l, e) || !holds(*r, e)) return std::nullopt;
  std::vector<KeyedLine> all = ctx.left_first ? *l : *r;
  for (const KeyedLine& e : ctx.left_first ? *r : *l)
    if (!holds(all, e)) all.push_back(e);
  std::set<std::string_view> keys;
  std::size_t column = std::max(left_column, right_column);
  for (const KeyedLine& e : all) {
    if (!keys.insert(e.key).second || e.indent != all.front().indent) return std::nullopt;
    column = std::max(column, e.key.size() + 1);
  }
  Lines out;
  for (const KeyedLine& e : all)
    out.push_back(std::string(e.indent) + std::string(e.key) + std::string(column - e.key.size(), ' ') + std::string(e.value));
  return out;
}

// The base line above `at` (0-based) that opens the block of the line at
// `at`: the nearest one indented less. Empty when there is none.
std::string_view opener_of(const std::vector<std::string_view>& base, std::size_t at) {
  if (at >= base.size() || text::trim(base[at]).empty()) return {};
  const std::size_t indent = indent_of(base[at]);
  for (std::size_t k = at; k-- > 0;) {
    if (text::trim(base[k]).empty() || indent_of(base[k]) >= indent) continue;
    // A brace on a line of its own ("public enum Tier" then "{"): the
    // header above it opens the block.
    if (text::trim(base[k]) == "{" && k > 0 && !text::trim(base[k - 1]).empty() && indent_of(base[k - 1]) == indent_of(base[k]))
      return base[k - 1];
    return base[k];
  }
  return {};
}

// A member of an enumeration or of an X-macro's list, without what ends
// it ("A", "A = 3", "PRO(10)", "X(IO, \"i/o\")"): its name, the
// macro's first argument for a call of `macro`, and the value it is
// given, if any. No name for any other line.
struct ListItem {
  std::string_view name, value;
};
ListItem list_item(std::string_view t, std::string_view macro) {
  t = text::trim(t);
  const auto name = analyzer_detail::ident_prefix(t, "_");
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return {};
  const auto rest = text::trim(t.substr(name.size()));
  if (rest.empty()) return {name, {}};
  if (rest.starts_with('=') && !rest.starts_with("==")) return {name, text::trim(rest.substr(1))};
  if (!rest.starts_with('(') || !rest.ends_with(')')) return {};
  if (name != macro) return {name, {}};
  const auto arg = analyzer_detail::ident_prefix(text::trim(rest.substr(1)), "_");
  return arg.empty() ? ListItem{} : ListItem{arg, {}};
}

// A row of a SQL VALUES list, "(3, 'viewer')" without what ends it: its
// first value names it. No name for any other line.
ListItem values_row(std::string_view t) {
  t = text::trim(t);
  if (t.size() < 3 || !t.starts_with('(') || !t.ends_with(')')) return {};
  const std::string_view first = text::trim(t.substr(1, std::min(t.find(','), t.size() - 1) - 1));
  return first.empty() ? ListItem{} : ListItem{first, {}};
}

// An Elixir tuple entry of a list, "{:jason, \"~> 1.4\"}" (a mix.exs
// dependency): its leading atom names it. No name for any other line.
ListItem atom_tuple(std::string_view t) {
  t = text::trim(t);
  if (!t.starts_with("{:") || !t.ends_with('}')) return {};
  const auto name = analyzer_detail::ident_prefix(t.substr(2), "_?!");
  return name.empty() ? ListItem{} : ListItem{name, {}};
}

// Whether a line opens the rows of a SQL "INSERT INTO ... VALUES".
bool opens_values(std::string_view opener, std::string_view path) {
  if (!path.ends_with(".sql")) return false;
  std::string upper(text::trim(opener));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.ends_with("VALUES") && (upper == "VALUES" || upper.starts_with("INSERT INTO "));
}

// Each side put a comma after the base's last entry of a list and added
// entries after it (a JSON array, "dependencies" of a package.json): the
// base, the comma, one side's entries with a comma after their last and
// the other side's. Only where every entry is whole (brackets closed), the
// new last entries carry no comma of their own, and - outside JSON, where
// a comma also parts the arguments of a call - every entry is a keyed one
// or a member of an enumeration (whose last may end in ";", as a Java
// enum's constants do), of an X-macro's list (parted by line
// continuations), a row of a SQL VALUES list (whose last ends the
// statement) or an Elixir list's tuple led by an atom (a mix.exs
// dependency), no two of the sides' members alike in name or value.
std::optional<Lines> appended_entries(const Lines& base, const Lines& left, const Lines& right, RegionContext& ctx) {
  const std::size_t b = base.size();
  if (b == 0 || left.size() <= b || right.size() <= b) return std::nullopt;
  if (!std::equal(base.begin(), base.end() - 1, left.begin()) || !std::equal(base.begin(), base.end() - 1, right.begin()))
    return std::nullopt;
  auto last = text::trim_end(base.back());
  if (last.empty() || last.ends_with(',') || last.ends_with('\\') || left[b - 1] != right[b - 1]) return std::nullopt;
  const auto opener = text::trim(ctx.opener);
  const bool macro = opener.starts_with("#define") && opener.ends_with('\\');
  const bool enumeration = language_for_path(ctx.path) == Language::Unknown && contains_word(opener, "enum") &&
                           !opener.ends_with(';') && !opener.ends_with(',');
  const bool rows = opens_values(opener, ctx.path);
  const bool tuples = (ctx.path.ends_with(".ex") || ctx.path.ends_with(".exs")) && !atom_tuple(last).name.empty();
  // What parts the entries, and what ends the last one.
  std::string_view sep = ",", end_mark;
  const auto now = text::trim_end(left[b - 1]);
  if (macro && now == std::string(last) + " \\") {
    sep = " \\";
  } else if ((enumeration || rows) && last.ends_with(';') && now == std::string(last.substr(0, last.size() - 1)) + ",") {
    end_mark = ";";
    last.remove_suffix(1);
  } else if (now != std::string(last) + ",") {
    return std::nullopt;
  }
  const Lines la(left.begin() + static_cast<std::ptrdiff_t>(b), left.end());
  const Lines ra(right.begin() + static_cast<std::ptrdiff_t>(b), right.end());
  const bool json = ctx.path.ends_with(".json");
  const std::string_view macro_name = macro ? analyzer_detail::ident_prefix(text::trim(last), "_") : std::string_view();
  const bool members = macro || enumeration || rows || tuples;
  const auto item = [&](std::string_view l) {
    if (!members) return ListItem{};
    l = text::trim_end(l);
    for (const std::string_view mark : {sep, end_mark, std::string_view(",")})
      if (!mark.empty() && l.ends_with(mark)) l = text::trim_end(l.substr(0, l.size() - mark.size()));
    return rows ? values_row(l) : tuples ? atom_tuple(l) : list_item(l, macro_name);
  };
  if (!json && entry_key(last).empty() && item(last).name.empty()) return std::nullopt;
  std::array<std::set<std::string_view>, 2> names, values;
  for (std::size_t s = 0; s < 2; ++s) {
    const Lines& add = s == 0 ? la : ra;
    if (!balanced(add)) return std::nullopt;
    const auto end = std::find_if(add.rbegin(), add.rend(), [](const std::string& l) { return !text::trim(l).empty(); });
    if (end == add.rend() || text::trim_end(*end).ends_with(',') || text::trim_end(*end).ends_with('\\') ||
        !text::trim_end(*end).ends_with(end_mark))
      return std::nullopt;
    long depth = 0;
    for (const auto& l : add) {
      if (!json && depth == 0 && !text::trim(l).empty()) {
        const ListItem i = item(l);
        if (entry_key(l).empty() && i.name.empty()) return std::nullopt;
        if (!i.name.empty()) names[s].insert(i.name);
        if (!i.value.empty()) values[s].insert(i.value);
      }
      depth += count_brackets(l).net;
    }
  }
  // One member or one value added by both: an enumeration holds each once.
  for (const auto* both : {&names, &values})
    for (const auto x : (*both)[0])
      if ((*both)[1].contains(x)) {
        ctx.declined = fmt::format("both sides add '{}' to the end of one list", x);
        return std::nullopt;
      }
  ctx.declined = additions_problem(la, ra, ctx.path, false);
  if (!ctx.declined.empty()) return std::nullopt;
  Lines first = ctx.left_first ? la : ra;
  const Lines& second = ctx.left_first ? ra : la;
  auto end = std::find_if(first.rbegin(), first.rend(), [](const std::string& l) { return !text::trim(l).empty(); });
  const auto kept = text::trim_end(*end);
  *end = std::string(kept.substr(0, kept.size() - end_mark.size())) + std::string(sep);
  Lines out(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(b));
  out.insert(out.end(), first.begin(), first.end());
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

// One side wrapped the region's lines in a block (a "try:" or "if x:"
// before them, re-indented one level, an "except" after), the other edited
// them in place: the edit, re-indented the same way, inside the wrapper.
// Lines it replaces or adds between the region's lines run between
// wrapped lines and so belong inside; lines it adds before the region's
// first line stay before the wrapper, in the order they ran. Lines added
// after its last line could belong after the wrapper or inside it: no
// merge then.
std::optional<Lines> wrapped_edit(const Lines& base, const Lines& wrapper, const Lines& edit) {
  const auto first = std::find_if(base.begin(), base.end(), [](const std::string& l) { return !text::trim(l).empty(); });
  if (first == base.end() || wrapper.size() <= base.size()) return std::nullopt;
  const std::size_t top = indent_of(*first);
  for (const auto& l : base)
    if (!text::trim(l).empty() && indent_of(l) < top) return std::nullopt;
  const auto pad = [](const std::string& add, const std::string& l) { return text::trim(l).empty() ? l : add + l; };
  // Where the re-indented region starts in the wrapping side.
  const std::size_t lead = static_cast<std::size_t>(first - base.begin());
  for (std::size_t at = lead; at + base.size() - lead <= wrapper.size(); ++at) {
    const std::string& w = wrapper[at];
    if (w.size() <= first->size() || !w.ends_with(*first)) continue;
    const std::string add = w.substr(0, w.size() - first->size());
    if (add.find_first_not_of(" \t") != std::string::npos) continue;
    const std::size_t begin = at - lead;
    bool same = true;
    for (std::size_t k = 0; k < base.size() && same; ++k) same = wrapper[begin + k] == pad(add, base[k]);
    if (!same) continue;
    const Lines before(wrapper.begin(), wrapper.begin() + static_cast<std::ptrdiff_t>(begin));
    const Lines after(wrapper.begin() + static_cast<std::ptrdiff_t>(begin + base.size()), wrapper.end());
    const auto opener = std::find_if(before.rbegin(), before.rend(), [](const std::string& l) { return !text::trim(l).empty(); });
    if (opener == before.rend() || indent_of(*opener) != top) return std::nullopt;
    const auto head = text::trim_end(*opener);
    if (!head.ends_with(':') && !head.ends_with('{')) return std::nullopt;
    for (const Lines* part : {&before, &after})
      for (const auto& l : *part)
        if (!text::trim(l).empty() && indent_of(l) < top) return std::nullopt;
    // The edit against the region: the lines it adds before the region's
    // first line, while it keeps that line, stay before the wrapper; those
    // after its last line, while it keeps that one, could end the block or
    // follow it: no merge. All else, the lines it replaces or puts between
    // kept ones, runs where the wrapped lines run: inside.
    const std::vector<std::string_view> base_views(base.begin(), base.end());
    const std::vector<std::string_view> edit_views(edit.begin(), edit.end());
    std::vector<std::pair<std::size_t, std::size_t>> kept;  // base line, edit line
    for (const LcsStep& step : lcs_script(base_views, edit_views))
      if (step.kind == LcsStep::Kind::Equal) kept.emplace_back(step.old_index, step.new_index);
    const auto kept_at = [&](std::size_t base_line) {
      const auto it = std::ranges::find(kept, base_line, &std::pair<std::size_t, std::size_t>::first);
      return it == kept.end() ? std::optional<std::size_t>() : std::optional<std::size_t>(it->second);
    };
    // The region's blank lines before its first line stand first in the
    // edit too, inside the wrapper as the wrapping side has them.
    if (edit.size() < lead || !std::equal(base.begin(), first, edit.begin())) return std::nullopt;
    // Lines at the region's own depth are what could stand outside the
    // wrapper; deeper ones belong to the statement above them.
    const auto shallow = [&](const std::string& l) { return !text::trim(l).empty() && indent_of(l) <= top; };
    const auto shallow_in = [&](const Lines& lines, std::size_t from, std::size_t to) {
      return std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.begin() + static_cast<std::ptrdiff_t>(to), shallow);
    };
    std::size_t from = lead;
    if (const auto e = kept_at(lead)) {
      from = *e;
    } else {
      // The region's first line replaced: by as many lines at its depth,
      // or which of them run before the wrapper cannot be told.
      const auto fk = std::ranges::find_if(kept, [&](const auto& k) { return k.first >= lead; });
      if (shallow_in(base, 0, fk == kept.end() ? base.size() : fk->first) !=
          shallow_in(edit, 0, fk == kept.end() ? edit.size() : fk->second))
        return std::nullopt;
    }
    std::size_t last_top = base.size() - 1;
    while (!shallow(base[last_top])) --last_top;
    const auto lk = std::ranges::find_if(kept.rbegin(), kept.rend(), [&](const auto& k) { return k.first >= last_top; });
    if (lk != kept.rend()) {
      for (std::size_t k = lk->second + 1; k < edit.size(); ++k)
        if (shallow(edit[k])) return std::nullopt;
    } else {
      // Likewise the last line at the region's depth and what follows it.
      const std::size_t bk = kept.empty() ? 0 : kept.back().first + 1, ek = kept.empty() ? 0 : kept.back().second + 1;
      if (shallow_in(base, bk, base.size()) != shallow_in(edit, ek, edit.size())) return std::nullopt;
    }
    if (from < lead) return std::nullopt;
    const Lines lead_in(edit.begin() + static_cast<std::ptrdiff_t>(lead), edit.begin() + static_cast<std::ptrdiff_t>(from));
    Lines inside(edit.begin(), edit.begin() + static_cast<std::ptrdiff_t>(lead));
    inside.insert(inside.end(), edit.begin() + static_cast<std::ptrdiff_t>(from), edit.end());
    if (std::ranges::all_of(inside, [](const std::string& l) { return text::trim(l).empty(); })) return std::nullopt;
    // A line as shallow as the wrapper's opener, or shallower, would close
    // the block in Python and read otherwise anywhere.
    for (const Lines* part : std::initializer_list<const Lines*>{&lead_in, &inside})
      for (const auto& l : *part)
        if (!text::trim(l).empty() && indent_of(l) < top) return std::nullopt;
    Lines out = lead_in;
    out.insert(out.end(), before.begin(), before.end());
    for (const auto& l : inside) out.push_back(pad(add, l));
    out.insert(out.end(), after.begin(), after.end());
    return out;
  }
  return std::nullopt;
}

// How a line of a table or of delimited data is cut: its counts of "|",
// ",", ";" and tabs.
std::array<std::size_t, 4> cut_of(std::string_view line) {
  return {static_cast<std::size_t>(std::ranges::count(line, '|')), static_cast<std::size_t>(std::ranges::count(line, ',')),
          static_cast<std::size_t>(std::ranges::count(line, ';')), static_cast<std::size_t>(std::ranges::count(line, '\t'))};
}

// Outside code: the rewrite cuts its lines otherwise than the base lines
// (a column added to a table's rows) while an added line is cut as they
// were (a row written for the old columns), which the rewrite leaves short.
bool additions_keep_the_old_cut(const Lines& base, const Lines& rewrite, const Lines& added, std::string_view path) {
  if (language_for_path(path) != Language::Unknown) return false;
  std::set<std::array<std::size_t, 4>> old_cuts, new_cuts;
  for (const auto& b : base)
    if (const auto c = cut_of(b); c != std::array<std::size_t, 4>{}) old_cuts.insert(c);
  for (const auto& r : rewrite) new_cuts.insert(cut_of(r));
  for (const auto& c : old_cuts)
    if (new_cuts.contains(c)) return false;
  return std::ranges::any_of(added, [&](const std::string& a) { return old_cuts.contains(cut_of(a)); });
}

// One side rewrote the region's base lines, the other kept them as they
// are and added lines just before or after them: the rewrite with those
// additions around it. Not where the additions repeat a line of the
// rewrite or assign what it assigns (one change made two ways), nor where
// they use a name the base lines assigned and the rewrite no longer does,
// nor where they are rows cut for columns the rewrite changed.
std::optional<Lines> rewrite_beside_additions(const Lines& base, const Lines& rewrite, const Lines& kept,
                                              std::string_view path) {
  if (base.empty() || rewrite.empty() || kept.size() <= base.size()) return std::nullopt;
  const auto base_lines = trimmed_set(base);
  for (const auto& l : rewrite)
    if (base_lines.count(text::trim(l))) return std::nullopt;
  const auto at = std::search(kept.begin(), kept.end(), base.begin(), base.end());
  if (at == kept.end() || std::search(at + 1, kept.end(), base.begin(), base.end()) != kept.end()) return std::nullopt;
  const Lines before(kept.begin(), at);
  const Lines after(at + static_cast<std::ptrdiff_t>(base.size()), kept.end());
  const Lines added = concat(before, after);
  if (!has_code(added)) return std::nullopt;
  // A step of a method chain rewritten ("        .map(|u| u.name.len())")
  // with a step added next to it: the added step takes what the rewritten
  // one gives, or gives it what it takes, which the rewrite may change.
  const auto chain_step = [](const std::string& l) { return text::trim(l).starts_with('.'); };
  if (std::ranges::any_of(rewrite, chain_step) &&
      ((!after.empty() && chain_step(after.front())) || (!before.empty() && chain_step(before.back()))))
    return std::nullopt;
  const auto rewritten = trimmed_set(rewrite);
  for (const auto& a : added)
    if (!text::trim(a).empty() && rewritten.count(text::trim(a))) return std::nullopt;
  if (!additions_problem(added, rewrite, path, true, true).empty()) return std::nullopt;
  if (additions_keep_the_old_cut(base, rewrite, added, path)) return std::nullopt;
  for (const auto& b : base) {
    const auto name = assigned_name(b);
    if (name.empty()) continue;
    const bool still = std::any_of(rewrite.begin(), rewrite.end(), [&](const std::string& l) { return assigned_name(l) == name; });
    if (!still && std::any_of(added.begin(), added.end(), [&](const std::string& a) { return contains_word(a, name); }))
      return std::nullopt;
  }
  return concat(concat(before, rewrite), after);
}

// One side only re-indented the region's lines (each line as the base's
// but for its leading blanks, none added or removed), the other changed
// lines in place keeping each one's indentation: each edited line with the
// re-indented line's indentation. Line for line, no copy of a line is
// guessed at.
std::optional<Lines> reindented_edit(const Lines& base, const Lines& indent, const Lines& edit) {
  if (indent.size() != base.size() || edit.size() != base.size() || indent == base || edit == base) return std::nullopt;
  const auto lead = [](std::string_view l) { return l.substr(0, indent_of(l)); };
  Lines out;
  for (std::size_t i = 0; i < base.size(); ++i) {
    const std::string_view b = base[i], n = indent[i], e = edit[i];
    const std::string_view bl = lead(b), nl = lead(n), el = lead(e);
    if (b.substr(bl.size()) != n.substr(nl.size()) || el != bl) return std::nullopt;
    // A line the edit emptied, or one only blanks, takes no indentation.
    out.push_back(e.size() == el.size() ? std::string(e) : std::string(nl) + std::string(e.substr(el.size())));
  }
  return out;
}

// One side only re-laid the region's lines out (its text differs from the
// base's in blanks and line breaks alone: a call's arguments broken over
// lines), the other changed one stretch inside a line: that change made
// in the re-laid lines. The stretch must stand in them exactly as in the
// base, and neither it nor the change may span lines; the base lines hold
// no line twice.
std::optional<Lines> reformatted_edit(const Lines& base, const Lines& layout, const Lines& edit) {
  const auto joined = [](const Lines& lines) { return fmt::format("{}", fmt::join(lines, "\n")); };
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const auto visible = [&](const std::string& s) {
    std::string out;
    for (char c : s) {
      if (!space(c)) out += c;
    }
    return out;
  };
  // Among copies of one line, which copy each side changed is a guess.
  std::set<std::string_view> seen;
  for (const std::string& line : base) {
    if (!text::trim(line).empty() && !seen.insert(text::trim(line)).second) return std::nullopt;
  }
  const std::string b = joined(base), l = joined(layout), e = joined(edit);
  if (l == b || visible(l) != visible(b) || visible(e) == visible(b)) return std::nullopt;
  std::size_t from = 0;
  while (from < b.size() && from < e.size() && b[from] == e[from]) ++from;
  std::size_t tail = 0;
  while (tail < b.size() - from && tail < e.size() - from && b[b.size() - 1 - tail] == e[e.size() - 1 - tail]) ++tail;
  // Widened to visible characters at both ends: where a blank of the base
  // went, the other layout has its own.
  while (from > 0 && (from == b.size() - tail || space(b[from]))) --from;
  while (tail > 0 && (from == b.size() - tail || space(b[b.size() - 1 - tail]))) --tail;
  const std::size_t to = b.size() - tail;
  if (from >= to || space(b[from]) || space(b[to - 1])) return std::nullopt;
  const std::string_view was = std::string_view(b).substr(from, to - from);
  const std::string_view now = std::string_view(e).substr(from, e.size() - tail - from);
  if (was.find('\n') != std::string_view::npos || now.find('\n') != std::string_view::npos) return std::nullopt;
  // The same visible characters before it in the other layout.
  std::size_t before = 0;
  for (std::size_t i = 0; i < from; ++i) before += !space(b[i]);
  std::size_t at = 0;
  for (std::size_t seen = 0; at < l.size() && (space(l[at]) || seen < before); ++at) seen += !space(l[at]);
  if (l.compare(at, was.size(), was) != 0) return std::nullopt;
  const std::string merged = l.substr(0, at) + std::string(now) + l.substr(at + was.size());
  Lines out;
  for (std::size_t start = 0;;) {
    const std::size_t nl = merged.find('\n', start);
    out.push_back(merged.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

std::optional<RegionResolution> general_path(const ConflictRegion& r, RegionContext& ctx) {
  const Lines& l = r.left_lines;
  const Lines& rt = r.right_lines;
  ctx.declined = import_rewritten_twice(r.base_lines, l, rt, ctx.language);
  if (!ctx.declined.empty()) return std::nullopt;
  if (auto s = superset(l, rt, r.base_lines)) return resolution(std::move(*s), "superset-detected", 0.95);
  if (auto e = appended_entries(r.base_lines, l, rt, ctx)) return resolution(std::move(*e), "appended-entries", 0.9);
  if (auto e = realigned_entries(r.base_lines, l, rt, ctx)) return resolution(std::move(*e), "realigned-entries", 0.88);
  // Lines of code extended with list items; import lines are left to the
  // import merge, data files to their keys' checks. An exported
  // declaration ("export const routes = [a, b];") is code like any other.
  const auto import_like = [](const std::string& b) {
    const auto declared = text::after_words(text::trim(b), {"export "});
    return is_import_line(b) &&
           (declared.size() == text::trim(b).size() || b.find("require(") != std::string::npos ||
            !(declared.starts_with("const ") || declared.starts_with("let ") || declared.starts_with("var ") ||
              declared.starts_with("default ") || declared.starts_with("type ")));
  };
  if (const Language lang = language_for_path(ctx.path);
      (lang == Language::Python || lang == Language::JavaScript || lang == Language::TypeScript) &&
      std::none_of(r.base_lines.begin(), r.base_lines.end(), import_like)) {
    if (auto e = merge_lines_items(r.base_lines, l, rt, ctx.left_first)) return resolution(std::move(*e), "line-items", 0.86);
  }
  if (!r.base_lines.empty()) {
    auto w = wrapped_edit(r.base_lines, l, rt);
    if (!w) w = wrapped_edit(r.base_lines, rt, l);
    if (w) return resolution(std::move(*w), "wrapped-edit", 0.88);
    auto i = ctx.copied ? std::nullopt : reindented_edit(r.base_lines, l, rt);
    if (!i && !ctx.copied) i = reindented_edit(r.base_lines, rt, l);
    if (i) return resolution(std::move(*i), "reindented-edit", 0.86);
    auto f = ctx.copied ? std::nullopt : reformatted_edit(r.base_lines, l, rt);
    if (!f && !ctx.copied) f = reformatted_edit(r.base_lines, rt, l);
    if (f) return resolution(std::move(*f), "reformatted-edit", 0.86);
    auto b = rewrite_beside_additions(r.base_lines, l, rt, ctx.path);
    if (!b) b = rewrite_beside_additions(r.base_lines, rt, l, ctx.path);
    if (b) return resolution(std::move(*b), "rewrite-beside-additions", 0.86);
  }
  if (!r.base_lines.empty()) {
    const auto left_add = extract_additions(l, r.base_lines);
    auto right_add = extract_additions(rt, r.base_lines);
    if (auto c = try_additive_composition(r.base_lines, l, rt, left_goes_first(left_add, right_add, ctx))) {
      // The additions both sides made alike are kept once; the others must
      // not clash.
      const auto left_added = trimmed_set(left_add);
      std::erase_if(right_add, [&](const std::string& a) { return left_added.count(text::trim(a)) > 0; });
      ctx.declined = additions_problem(left_add, right_add, ctx.path, false);
      if (!ctx.declined.empty()) return std::nullopt;
      return resolution(std::move(*c), "additive-composition", 0.85);
    }
  }
  if (auto merged = accumulate_imports(l, rt, ctx.left_first, ImportPath::General))
    return resolution(std::move(*merged), "import-accumulation", 0.92);
  if (auto d = merge_decorators(r.base_lines, l, rt, ctx)) {
    if (!keeps_every_line(d->first, l, rt)) return std::nullopt;
    if (d->second) return resolution(std::move(d->first), "decorator-preservation", 0.88);
    return resolution(std::move(d->first), "decorator-consolidation", 0.92);
  }
  return std::nullopt;
}

// Why the rebuilt file must not be taken: it fails a check that a pipeline
// result has to pass (verification, then no additions). Empty when it
// passes.
std::string file_problem(MergeTexts& texts, std::string_view base, std::string_view left, std::string_view right,
                         const std::string& merged) {
  const HardenedVerifier verifier(0.9, true);
  const VerificationResult v = verifier.verify_merge(merged, texts, std::array<std::string_view, 3>{base, left, right});
  if (v.verdict == VerificationVerdict::Failed)
    return fmt::format("the merged file fails verification: {}", fmt::join(v.issues, "; "));
  if (auto problem = line_merge_problem(texts, base, left, right, merged); !problem.empty())
    return fmt::format("the merged file fails verification: {}", problem);
  const TraceabilityReport t = validate_no_additions_with_threshold(
      TraceabilityInput{std::string(texts.file_path()), std::string(base), std::string(left), std::string(right), merged},
      0, texts);
  if (t.verdict == TraceabilityVerdict::Fail)
    return fmt::format("the merged file holds text no side wrote: {}", t.summary);
  return {};
}

}  // namespace

bool is_import_statement_region(const std::vector<std::string>& lines) {
  return import_statements(lines).has_value();
}

namespace {

// The rules with the sides' additions at one place in one order.
RuleResolutionResult resolve_in_order(std::string_view file_path, std::string_view base, std::string_view left,
                                      std::string_view right, const std::vector<ConflictRegion>& regions,
                                      std::string_view left_spec, std::string_view right_spec,
                                      const std::vector<std::size_t>& held_regions, MergeTexts* shared,
                                      const bool left_first, bool* grammar_refused = nullptr) {
  RuleResolutionResult result;
  const auto base_lines = merge_lines(base);
  const std::size_t n = base_lines.size();
  const auto begins_with_base = [&](std::string_view whole) {
    const auto lines = merge_lines(whole);
    return lines.size() >= n && std::equal(base_lines.begin(), base_lines.end(), lines.begin());
  };
  const auto leave_unresolved = [&](const ConflictRegion& r, std::string strategy) {
    result.unresolved.push_back(r);
    result.resolutions.push_back(resolution({}, std::move(strategy), 0.0));
    result.all_resolved = false;
  };
  const auto escalation = [&](std::string reason, std::string conflict_class, std::string action) {
    PipelineEscalation e;
    e.file_path = std::string(file_path);
    e.reason = std::move(reason);
    e.conflict_class = std::move(conflict_class);
    e.left_spec = std::string(left_spec);
    e.right_spec = std::string(right_spec);
    e.recommended_action = std::move(action);
    e.left_content = std::string(left);
    e.right_content = std::string(right);
    return e;
  };
  std::vector<std::string> declined;  // why sound rules found no merge

  // A definition one side moved and the other edited: the edit goes with
  // it, when nothing held the regions back and the whole file passes.
  if (held_regions.empty() && !regions.empty()) {
    if (std::optional<std::string> moved = merge_following_move(base, left, right)) {
      std::optional<MergeTexts> own;
      MergeTexts& texts = shared ? *shared : own.emplace(file_path);
      if (file_problem(texts, base, left, right, *moved).empty()) {
        for (std::size_t i = 0; i < regions.size(); ++i) result.resolutions.push_back(resolution({}, "moved-definition", 0.9));
        result.merged_content = std::move(*moved);
        return result;
      }
    }
  }

  for (std::size_t index = 0; index < regions.size(); ++index) {
    const ConflictRegion& r = regions[index];
    const std::size_t b = r.base_lines.size();
    const std::size_t l = r.left_lines.size();
    const std::size_t rr = r.right_lines.size();
    if (b > 0 && ((l == 0) != (rr == 0))) {
      result.escalations.push_back(escalation("One side deleted lines the other side changed", "delete-vs-modify",
                                              "Review whether deletion or modification is correct"));
      leave_unresolved(r, "escalated-delete-vs-modify");
      continue;
    }
    if (std::find(held_regions.begin(), held_regions.end(), index) != held_regions.end()) {
      leave_unresolved(r, "unresolved");
      continue;
    }
    RegionContext ctx{file_path, region_language(file_path, r.left_lines, r.right_lines), left_first, {},
                      b > 0 ? opener_of(base_lines, r.base_start - 1) : std::string_view()};
    if (b > 0) {
      const std::size_t first = r.base_start - 1;
      const auto same = [](std::string_view x, std::string_view y) {
        return !text::trim(x).empty() && text::trim(x) == text::trim(y);
      };
      ctx.copied = (first > 0 && first - 1 < base_lines.size() && same(base_lines[first - 1], r.base_lines.front())) ||
                   (first + b < base_lines.size() && same(base_lines[first + b], r.base_lines.back()));
    }
    std::optional<RegionResolution> res;
    // An insertion at the file's end is a tail when both sides kept the
    // whole base before it, else an insertion like any other.
    if (b == 0 && l > 0 && rr > 0 && n > 0 && r.base_start > n && begins_with_base(left) && begins_with_base(right)) {
      res = tail_path(r, ctx);
    } else if (b == 0 && (l > 0 || rr > 0)) {
      res = insertion_path(r, ctx);
    } else {
      res = general_path(r, ctx);
    }
    // Whatever rule made the lines, their imports must bind every name
    // either side bound, each once.
    if (res) {
      if (auto problem = import_problem(res->lines, r.left_lines, r.right_lines, ctx.language); !problem.empty()) {
        ctx.declined = "imports: " + problem;
        res.reset();
      }
    }
    if (res) {
      result.resolutions.push_back(std::move(*res));
    } else {
      if (!ctx.declined.empty())
        declined.push_back(fmt::format("at base line {}, {}", r.base_start, ctx.declined));
      leave_unresolved(r, "unresolved");
    }
  }
  result.merged_content = rebuild_with_resolutions(base, left, right, regions, result.resolutions);
  // The rules look at one region at a time; the whole file they make must
  // pass the same checks as a pipeline result before it counts as merged.
  if (result.all_resolved && !regions.empty()) {
    std::optional<MergeTexts> own;
    MergeTexts& texts = shared ? *shared : own.emplace(file_path);
    if (auto problem = file_problem(texts, base, left, right, result.merged_content); !problem.empty()) {
      if (grammar_refused)
        *grammar_refused = !syntax_problem(texts, base, left, right, result.merged_content).empty();
      declined.push_back(std::move(problem));
      result.all_resolved = false;
      result.unresolved = regions;
    }
  }
  if (!declined.empty()) {
    const std::string why = fmt::format("{}", fmt::join(declined, "; "));
    result.escalations.push_back(escalation(fmt::format("Rule-based merge refused: {}", why),
                                            std::string(kRefusedRuleMerge),
                                            "Merge both sides by hand: an automatic merge would be wrong here"));
  }
  return result;
}

}  // namespace

RuleResolutionResult resolve_conflict_regions(std::string_view file_path, std::string_view base,
                                              std::string_view left, std::string_view right,
                                              const std::vector<ConflictRegion>& regions,
                                              std::string_view left_spec, std::string_view right_spec,
                                              const std::vector<std::size_t>& held_regions, MergeTexts* shared) {
  const bool left_first = left_spec <= right_spec;
  bool grammar_refused = false;
  RuleResolutionResult result = resolve_in_order(file_path, base, left, right, regions, left_spec, right_spec,
                                                 held_regions, shared, left_first, &grammar_refused);
  // Additions both sides made at one place whose one order the grammar
  // refuses ("finally" above "else", a docstring below a future import)
  // stand in the other, which must pass every check. Any other refusal of
  // either order shows only that the order matters, not that the one left
  // is right: the person decides.
  if (!result.all_resolved && !grammar_refused) return result;
  bool other_grammar_refused = false;
  RuleResolutionResult other = resolve_in_order(file_path, base, left, right, regions, left_spec, right_spec,
                                                held_regions, shared, !left_first, &other_grammar_refused);
  if (!result.all_resolved) return other.all_resolved ? other : result;
  const bool other_refused = std::ranges::any_of(
      other.escalations, [](const PipelineEscalation& e) { return e.conflict_class == kRefusedRuleMerge; });
  return other.all_resolved || !other_refused || other_grammar_refused ? result : other;
}

}  // namespace zorv
