#include "core/convergence/unit_invariants.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/analyzers/rust_lang.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/import_merge.hpp"
#include "core/convergence/merge_texts.hpp"
#include "core/convergence/verifier.hpp"
#include "core/foundation/language.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

// One unit of a version: where it stands and how it is matched across
// versions.
struct Unit {
  std::string key;    // parent and normalised name
  std::string shown;  // "function 'load'", "member 'area' of class Shape"
  std::string name;   // the name code calls it by; empty for an assignment
  bool member = false;
  bool assignment = false;
  bool container = false;  // a class, impl or object whose members are units of their own
  std::size_t first = 0;  // lines from 1
  std::size_t last = 0;
};

struct Version {
  std::vector<std::string_view> lines;
  std::vector<Unit> units;
  // Looked up, never walked in order: the check walks the sorted union.
  std::unordered_map<std::string, std::vector<std::size_t>> by_key;
  std::unordered_set<std::string> names;  // every name a unit defines
};

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

std::size_t indentation(std::string_view line) { return line.size() - text::trim_start(line).size(); }

bool is_comment(std::string_view t, bool python) {
  return python ? t.starts_with('#') : (t.starts_with("//") || t.starts_with("/*") || t.starts_with("*"));
}

// A line that belongs to the unit below it: a decorator, an attribute, a
// comment.
bool is_prefix(std::string_view t, bool python) {
  return t.starts_with('@') || (!python && t.starts_with("#[")) || is_comment(t, python);
}

struct Segment {
  std::size_t start = 0;   // its first line, prefix lines included
  std::size_t header = 0;  // the line that names it
  std::size_t end = 0;     // one past its last line
};

// The units of lines [from, to) that start at bracket depth `depth` (and,
// in Python, at indentation `indent`): each runs to where the next begins,
// without the blank lines at its end.
std::vector<Segment> segments(const std::vector<std::string_view>& lines, const std::vector<LineStart>& starts,
                              std::size_t from, std::size_t to, std::size_t depth, std::size_t indent, bool python) {
  std::vector<Segment> out;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t pending = kNone;  // the first of a run of prefix lines (decorators, attributes)
  for (std::size_t k = from; k < to; ++k) {
    const auto t = text::trim(lines[k]);
    if (t.empty() || !starts[k].in_code || starts[k].depth != depth) continue;
    if (python && (indentation(lines[k]) != indent || (k > 0 && lines[k - 1].ends_with('\\')))) continue;
    if (t[0] == '}' || t[0] == ')' || t[0] == ']') continue;
    if (python && (t.starts_with("else") || t.starts_with("elif ") || t.starts_with("except") ||
                   t.starts_with("finally")))
      continue;
    if (is_prefix(t, python)) {
      if (pending == kNone) pending = k;
      continue;
    }
    const std::size_t start = pending == kNone ? k : pending;
    pending = kNone;
    if (!out.empty()) out.back().end = start;
    out.push_back({start, k, to});
  }
  if (!out.empty() && pending != kNone) out.back().end = pending;
  for (Segment& s : out) {
    while (s.end > s.header + 1 && text::trim(lines[s.end - 1]).empty()) --s.end;
  }
  return out;
}

// Balanced "<...>" runs taken out: "impl<T> Store<T>" is "impl Store".
std::string without_generics(std::string_view s) {
  std::string out;
  int depth = 0;
  for (char c : s) {
    if (c == '<') ++depth;
    else if (c == '>' && depth > 0) --depth;
    else if (depth == 0) out += c;
  }
  return out;
}

std::string collapse_spaces(std::string_view s) {
  std::string out;
  for (char c : text::trim(s)) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The target of a top-level assignment ("module.exports = {", "X = 1",
// "export const handlers = {"), else empty.
std::string assignment_target(std::string_view t) {
  t = text::after_words(t, {"export ", "const ", "let ", "var "});
  std::size_t n = 0;
  while (n < t.size() && (word_char(t[n]) || (t[n] == '.' && n > 0))) ++n;
  if (n == 0 || std::isdigit(static_cast<unsigned char>(t[0]))) return {};
  auto rest = text::trim(t.substr(n));
  if (rest.starts_with(':') && !rest.starts_with("::")) {
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return {};
    rest = rest.substr(eq);
  }
  if (!rest.starts_with('=') || rest.starts_with("==") || rest.starts_with("=>")) return {};
  return std::string(t.substr(0, n));
}

// The name a script's top-level "function" line declares, else empty.
std::string declared_function(std::string_view header, Language language) {
  if (language != Language::JavaScript && language != Language::TypeScript) return {};
  auto h = text::after_words(header, {"export ", "default ", "async ", "declare "});
  if (!h.starts_with("function")) return {};
  h = text::trim(h.substr(8));
  if (h.starts_with('*')) h = text::trim(h.substr(1));
  return std::string(analyzer_detail::ident_prefix(h, "_$"));
}

// The parent name of a unit whose members are units too, else empty: a
// class, a Rust impl, trait or module, a script object literal.
std::string container_of(std::string_view header, Language language, std::string_view target) {
  if (language == Language::Python) {
    if (!header.starts_with("class ")) return {};
    return fmt::format("class {}", analyzer_detail::ident_prefix(text::trim(header.substr(6)), "_"));
  }
  if (language == Language::Rust) {
    const auto h = text::after_words(RustAnalyzer::strip_visibility(header), {"unsafe "});
    if (!h.ends_with('{')) return {};
    if (h.starts_with("impl") && (h.size() == 4 || !word_char(h[4]))) {
      std::string_view head = h.substr(0, h.size() - 1);
      if (const std::size_t where = head.find(" where "); where != std::string_view::npos) head = head.substr(0, where);
      return collapse_spaces(without_generics(head));
    }
    for (std::string_view word : {"trait ", "mod "}) {
      if (h.starts_with(word))
        return fmt::format("{}{}", word, analyzer_detail::ident_prefix(text::trim(h.substr(word.size())), "_"));
    }
    return {};
  }
  if (language == Language::TypeScript || language == Language::JavaScript) {
    const auto h = text::after_words(header, {"export ", "default ", "declare ", "abstract "});
    if (h.starts_with("class ") && header.ends_with('{'))
      return fmt::format("class {}", analyzer_detail::ident_prefix(text::trim(h.substr(6)), "_$"));
    if (!target.empty() && header.ends_with('{')) return fmt::format("{} =", target);
    if (header == "export default {") return "export default";
  }
  return {};
}

// The parent name of a Rust or Go struct whose fields are units too
// ("struct Config"), else empty.
std::string struct_of(std::string_view header, Language language) {
  if (!header.ends_with('{')) return {};
  std::string_view h = header;
  if (language == Language::Rust) {
    h = RustAnalyzer::strip_visibility(h);
    if (!h.starts_with("struct ")) return {};
    h = text::trim(h.substr(7));
  } else if (language == Language::Go) {
    if (!h.starts_with("type ")) return {};
    h = text::trim(h.substr(5));
    const auto name = analyzer_detail::ident_prefix(h, "_");
    if (name.empty() || !text::trim(h.substr(name.size())).starts_with("struct")) return {};
  } else {
    return {};
  }
  const auto name = analyzer_detail::ident_prefix(h, "_");
  return name.empty() ? std::string() : fmt::format("struct {}", name);
}

// The name of a struct field line ("pub count: u32," in Rust, "Count int"
// in Go), else nothing; a Rust field under "#[cfg]" (the prefix lines above
// it) is named with it, as one for each configuration may repeat.
std::optional<std::string> field_name(std::string_view t, const std::vector<std::string_view>& prefix,
                                      Language language) {
  if (language == Language::Rust) t = RustAnalyzer::strip_visibility(t);
  const auto name = analyzer_detail::ident_prefix(t, "_");
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return std::nullopt;
  const auto rest = t.substr(name.size());
  if (language == Language::Rust) {
    const auto r = text::trim(rest);
    if (!r.starts_with(':') || r.starts_with("::")) return std::nullopt;
  } else if (rest.empty() || (rest[0] != ' ' && rest[0] != '\t') || text::trim(rest).empty()) {
    return std::nullopt;
  }
  std::string out(name);
  for (std::string_view p : prefix)
    if (p.starts_with("#[cfg")) out += fmt::format(" {}", p);
  return out;
}

// The normalised name of a member line of a container (with the prefix
// lines above it), else nothing.
std::optional<std::string> member_name(std::string_view t, const std::vector<std::string_view>& prefix,
                                       Language language) {
  if (language == Language::Python) {
    const auto def = text::after_words(t, {"async "});
    for (std::string_view word : {"def ", "class "}) {
      if (!def.starts_with(word)) continue;
      std::string name(analyzer_detail::ident_prefix(text::trim(def.substr(word.size())), "_"));
      if (name.empty()) return std::nullopt;
      for (std::string_view p : prefix) {
        // "@overload" stubs repeat a name; "@x.setter" names x's setter.
        if (p == "@overload" || p.ends_with(".overload")) return std::nullopt;
        if (p.starts_with("@" + name + ".")) return std::string(p.substr(1));
      }
      return name;
    }
    const auto target = assignment_target(t);
    if (!target.empty() && target.find('.') == std::string::npos) return target;
    return std::nullopt;
  }
  if (language == Language::Rust) {
    std::string cfg;
    for (std::string_view p : prefix) {
      if (p.starts_with("#[cfg")) cfg += fmt::format(" {}", p);
    }
    auto item = text::after_words(RustAnalyzer::strip_visibility(t), {"default "});
    if (item.starts_with("type ")) {
      const auto name = analyzer_detail::ident_prefix(text::trim(item.substr(5)), "_");
      if (!name.empty()) return fmt::format("type {}{}", name, cfg);
    }
    if (item.starts_with("const ")) {
      const auto rest = text::trim(item.substr(6));
      const auto name = analyzer_detail::ident_prefix(rest, "_");
      if (!name.empty() && text::trim(rest.substr(name.size())).starts_with(':')) return fmt::format("{}{}", name, cfg);
    }
    item = text::after_words(item, {"const ", "async ", "unsafe ", "extern \"C\" ", "extern "});
    if (!item.starts_with("fn ")) return std::nullopt;
    const auto name = analyzer_detail::ident_prefix(text::trim(item.substr(3)), "_");
    if (name.empty()) return std::nullopt;
    return fmt::format("{}{}", name, cfg);
  }
  if (language != Language::TypeScript && language != Language::JavaScript) return std::nullopt;
  auto s = text::after_words(
      t, {"public ", "private ", "protected ", "override ", "declare ", "readonly ", "abstract ", "accessor "});
  std::string key;
  if (s.starts_with("static ")) {
    key = "static ";
    s = text::trim(s.substr(7));
  }
  s = text::after_words(s, {"async "});
  for (std::string_view accessor : {"get ", "set "}) {
    if (s.starts_with(accessor) && s.size() > 4 && s[4] != '(') {
      key += accessor;
      s = text::trim(s.substr(accessor.size()));
    }
  }
  if (s.starts_with('*')) s = text::trim(s.substr(1));
  std::string_view name;
  std::string_view rest;
  if (s.starts_with('"') || s.starts_with('\'')) {
    const std::size_t close = s.find(s.front(), 1);
    if (close == std::string_view::npos) return std::nullopt;
    name = s.substr(1, close - 1);
    rest = s.substr(close + 1);
  } else {
    const bool hash = s.starts_with('#');
    name = analyzer_detail::ident_prefix(hash ? s.substr(1) : s, "_$");
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return std::nullopt;
    if (hash) name = s.substr(0, name.size() + 1);
    rest = s.substr(name.size());
  }
  rest = text::trim(rest);
  if (rest.starts_with('?') || rest.starts_with('!')) rest = text::trim(rest.substr(1));
  // A signature without a body is an overload.
  if ((rest.starts_with('(') || rest.starts_with('<')) && t.ends_with(';') && t.find('{') == std::string_view::npos)
    return std::nullopt;
  const bool named = rest.empty() || rest.starts_with('(') || rest.starts_with('<') || rest.starts_with(',') ||
                     (rest.starts_with(':') && !rest.starts_with("::")) ||
                     (rest.starts_with('=') && !rest.starts_with("==") && !rest.starts_with("=>")) ||
                     rest.starts_with(';') || rest.starts_with('}');
  if (!named) return std::nullopt;
  return key + std::string(name);
}

// The name code calls a member by, from the name that keys it: no
// "static "/"get "/"set "/"type " before it, no "#[cfg]" after it, a
// Python property's own name before its ".setter".
std::string called_name(std::string_view key, bool python) {
  for (bool again = true; again;) {
    again = false;
    for (std::string_view word : {"static ", "get ", "set ", "type "}) {
      if (key.starts_with(word)) {
        key.remove_prefix(word.size());
        again = true;
      }
    }
  }
  key = key.substr(0, key.find(' '));
  if (python) key = key.substr(0, key.find('.'));
  return std::string(key);
}

Version read_version(MergeTexts& texts, std::string_view text) {
  Version v;
  v.lines = texts.lines(text);
  const Language language = texts.language();
  const bool python = language == Language::Python;
  const auto starts = line_starts(v.lines, language);
  const auto& definitions = texts.definitions(text);
  const auto add = [&](Unit u, const Segment& s) {
    u.first = s.start + 1;
    u.last = s.end;
    if (!u.name.empty()) v.names.insert(u.name);
    v.by_key[u.key].push_back(v.units.size());
    v.units.push_back(std::move(u));
  };
  auto next_def = definitions.begin();
  std::size_t previous_end = 0;  // of the segment before
  for (const Segment& s : segments(v.lines, starts, 0, v.lines.size(), 0, 0, python)) {
    const auto header = text::trim(v.lines[s.header]);
    // Segments and definitions both come in line order. A definition that
    // begins inside an earlier segment (a variable of a function's body)
    // is that segment's, never a later one's name.
    while (next_def != definitions.end() && (next_def->end_line <= s.header || next_def->start_line < previous_end))
      ++next_def;
    previous_end = s.end;
    const auto def = next_def != definitions.end() && next_def->start_line <= s.header ? next_def : definitions.end();
    const std::string target = def == definitions.end() ? assignment_target(header) : std::string();
    const std::string parent = container_of(header, language, target);
    // An object literal the analyzer reads as a definition ("const api =
    // {") is compared whole, and its members one by one as well: one
    // member written twice (a shorthand and a method) is no change of it.
    // So are a struct's fields, which code reaches as ".name".
    const std::string fields_of = parent.empty() ? struct_of(header, language) : std::string();
    std::string members_of = !parent.empty() ? parent : fields_of;
    if (members_of.empty() && def != definitions.end())
      members_of = container_of(header, language, assignment_target(header));
    Unit u;
    if (def != definitions.end()) {
      const auto identity = definition_identity(*def, language);
      if (!identity && parent.empty()) continue;
      u.key = identity ? fmt::format("{} {}", def->kind, *identity) : parent;
      u.shown = fmt::format("{} '{}'", def->kind == "unknown" ? "definition" : def->kind, def->name);
      u.name = def->name;
      // A Go method is called through its receiver.
      u.member = language == Language::Go && identity && identity->find('.') != std::string::npos;
    } else if (const std::string declared = declared_function(header, language); !declared.empty()) {
      // A function the analyzer's definitions pass over (taken into a
      // variable before it) is still one: a rename of it must be seen.
      u.key = fmt::format("function {}", declared);
      u.shown = fmt::format("function '{}'", declared);
      u.name = declared;
    } else if (!target.empty()) {
      u.key = fmt::format("= {}", target);
      u.shown = fmt::format("assignment to '{}'", target);
      u.assignment = true;
      // A module constant ("TIMEOUT = 5") is a name code uses like a
      // function's: its rename must be seen too.
      if (target.find('.') == std::string::npos) u.name = target;
    } else if (parent.empty()) {
      continue;
    }
    u.container = !parent.empty();
    if (u.key.empty()) u.key = parent;
    if (!members_of.empty()) {
      // Members at the body's own level: one bracket deeper, or in Python
      // at the indentation of the body's first line.
      std::size_t indent = 0;
      for (std::size_t k = s.header + 1; k < s.end && python; ++k) {
        if (!text::trim(v.lines[k]).empty() && starts[k].in_code && starts[k].depth == 0) {
          indent = indentation(v.lines[k]);
          break;
        }
      }
      const std::size_t depth = python ? 0 : starts[s.header].depth + 1;
      // The block's closing line is its own, not its last member's.
      std::size_t members_end = s.end;
      if (!python && members_end > s.header + 1) {
        const auto close = text::trim(v.lines[members_end - 1]);
        if (!close.empty() && (close[0] == '}' || close[0] == ')' || close[0] == ']')) --members_end;
      }
      for (const Segment& m : segments(v.lines, starts, s.header + 1, members_end, depth, indent, python)) {
        if (python && indent == 0) break;
        std::vector<std::string_view> prefix;
        for (std::size_t k = m.start; k < m.header; ++k) prefix.push_back(text::trim(v.lines[k]));
        const auto t = text::trim(v.lines[m.header]);
        const auto name = fields_of.empty() ? member_name(t, prefix, language) : field_name(t, prefix, language);
        if (!name) continue;
        Unit member;
        member.key = fmt::format("{}\n{}", members_of, *name);
        member.shown = fmt::format("member '{}' of {}", *name, members_of);
        member.name = called_name(*name, python);
        // An item of a Rust module is called by its name or path, like
        // one at the top.
        member.member = !members_of.starts_with("mod ");
        add(std::move(member), m);
      }
    }
    add(std::move(u), s);
  }
  return v;
}

enum Side : std::size_t { kBase, kLeft, kRight, kMerged };
constexpr std::array<const char*, 4> kSideNames = {"base", "left", "right", "merged"};

std::string place(const Version& v, std::size_t side, const std::vector<std::size_t>& at) {
  if (at.empty()) return {};
  const Unit& u = v.units[at.front()];
  return u.first == u.last ? fmt::format("{} line {}", kSideNames[side], u.first)
                           : fmt::format("{} lines {}-{}", kSideNames[side], u.first, u.last);
}

// Whether code added on one side uses `name`: a call or reference to a
// top-level definition (a path "crate::name" and a macro "name!" are
// ones), a ".name" access or a "Type::name" path of a member. Comments do
// not count.
bool uses_name(std::string_view line, std::string_view name, bool member, bool python) {
  const auto t = text::trim(line);
  if (is_comment(t, python)) return false;
  for (std::size_t at = line.find(name); at != std::string_view::npos; at = line.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at > 0 && word_char(line[at - 1])) || (end < line.size() && word_char(line[end]))) continue;
    const bool dotted = at > 0 && line[at - 1] == '.';
    const bool path = !python && at > 1 && line.substr(at - 2, 2) == "::";
    if (member ? dotted || path : !dotted) return true;
  }
  return false;
}

// The names a text's imports bind.
std::set<std::string> imported_names(MergeTexts& texts, std::string_view text, Language language) {
  std::set<std::string> out;
  for (const Import& i : texts.imports(text)) {
    const auto bindings = import_bindings(i.text, language);
    if (!bindings) continue;
    for (const ImportBinding& b : *bindings)
      if (names_something(b)) out.insert(b.name);
  }
  return out;
}

// Read once per text of the file merge: the fallback asks again with the
// same versions for each merged text it tries.
const Version& unit_version(MergeTexts& texts, std::string_view text) {
  return texts.derived<Version>(text, [&] { return read_version(texts, text); });
}

}  // namespace

void read_unit_version(MergeTexts& texts, std::string_view text) {
  if (texts.language() != Language::Unknown) (void)unit_version(texts, text);
}

std::string unit_invariant_problem(std::string_view file_path, std::string_view base, std::string_view left,
                                   std::string_view right, std::string_view merged) {
  MergeTexts texts(file_path);
  return unit_invariant_problem(texts, base, left, right, merged);
}

std::string unit_invariant_problem(MergeTexts& texts, std::string_view base, std::string_view left,
                                   std::string_view right, std::string_view merged) {
  const LanguageAnalyzer* analyzer = &texts.analyzer();
  const Language language = texts.language();
  if (language == Language::Unknown) return {};
  const bool python = language == Language::Python;
  const auto version = [&](std::string_view text) -> const Version* { return &unit_version(texts, text); };
  const std::array<const Version*, 4> v = {version(base), version(left), version(right), version(merged)};
  // The union of the four texts' keys, in order; most keys stand in all
  // four, so they are told apart before they are sorted.
  std::vector<std::string_view> keys;
  std::unordered_set<std::string_view> seen;
  for (const Version* each : v) {
    for (const auto& [key, at] : each->by_key)
      if (seen.insert(key).second) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  const auto same = [&](const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b || analyzer->are_semantically_equivalent(*a, *b);
  };
  std::vector<std::string> problems;
  for (const std::string_view key_view : keys) {
    const std::string key(key_view);
    std::array<const std::vector<std::size_t>*, 4> at{};
    static const std::vector<std::size_t> kNone;
    const Unit* unit = nullptr;
    std::size_t most = 0;
    for (std::size_t s = 0; s < 4; ++s) {
      const auto it = v[s]->by_key.find(key);
      at[s] = it == v[s]->by_key.end() ? &kNone : &it->second;
      if (!at[s]->empty() && !unit) unit = &v[s]->units[at[s]->front()];
      if (s != kMerged) most = std::max(most, at[s]->size());
    }
    const std::size_t in_merged = at[kMerged]->size();
    if (in_merged >= 2 && in_merged > most) {
      // Named where the person finds it: in the sides' files.
      std::vector<std::string> where;
      for (std::size_t s : {kLeft, kRight}) {
        if (!at[s]->empty()) where.push_back(place(*v[s], s, *at[s]));
      }
      problems.push_back(fmt::format("the merged file holds the {} {} times{}, more often than the base "
                                     "or either side; keep one by hand",
                                     unit->shown, in_merged,
                                     where.empty() ? std::string() : fmt::format(" ({})", fmt::join(where, ", "))));
      continue;
    }
    if (unit->container || std::max(most, in_merged) > 1) continue;
    // Most units stand alike in all four texts: compare their lines before
    // joining any.
    const auto unit_lines = [&](std::size_t s) {
      const Unit& u = v[s]->units[at[s]->front()];
      return std::span<const std::string_view>(v[s]->lines).subspan(u.first - 1, u.last - (u.first - 1));
    };
    if (std::all_of(at.begin(), at.end(), [](const auto* a) { return !a->empty(); }) &&
        std::ranges::equal(unit_lines(kBase), unit_lines(kLeft)) &&
        std::ranges::equal(unit_lines(kBase), unit_lines(kRight)) &&
        std::ranges::equal(unit_lines(kBase), unit_lines(kMerged)))
      continue;
    std::array<std::optional<std::string>, 4> content;
    for (std::size_t s = 0; s < 4; ++s) {
      if (!at[s]->empty()) {
        const Unit& u = v[s]->units[at[s]->front()];
        content[s] = analyzer_detail::join_range(v[s]->lines, u.first - 1, u.last);
      }
    }
    const auto& [b, l, r, m] = content;
    std::optional<std::string> expected;
    std::string owed;
    if (same(l, b)) {
      expected = r;
      owed = same(r, b) ? "changed on neither side" : "changed only on the right";
    } else if (same(r, b)) {
      expected = l;
      owed = "changed only on the left";
    } else if (same(l, r)) {
      expected = l;
      owed = "changed alike on both sides";
    } else if (l && r) {
      const MergeOutcome joined = three_way_merge(b.value_or(""), *l, *r);
      if (!joined.merged) continue;
      expected = *joined.merged;
      owed = "changed on both sides";
    } else {
      if (unit->assignment) continue;
      problems.push_back(fmt::format("the {} is removed on the {} side and changed on the other ({}); decide by hand "
                                     "whether it stays",
                                     unit->shown, l ? "right" : "left",
                                     l ? place(*v[kLeft], kLeft, *at[kLeft]) : place(*v[kRight], kRight, *at[kRight])));
      continue;
    }
    if (same(m, expected)) continue;
    std::vector<std::string> where;
    for (std::size_t s : {kLeft, kRight}) {
      if (!at[s]->empty()) where.push_back(place(*v[s], s, *at[s]));
    }
    if (where.empty()) where.push_back(place(*v[kBase], kBase, *at[kBase]));
    if (!m) {
      problems.push_back(fmt::format("the {} ({}) is {}, but the merged file lacks it; merge it by hand", unit->shown,
                                     fmt::join(where, ", "), owed));
    } else if (!expected) {
      problems.push_back(
          fmt::format("the merged file holds the {}, which no side has there; merge it by hand", unit->shown));
    } else {
      problems.push_back(fmt::format("the {} ({}) is {}, but the merged file holds it otherwise; merge it by "
                                     "hand",
                                     unit->shown, fmt::join(where, ", "), owed));
    }
  }

  // A name one side removes or renames that the other side's new code
  // uses: each side's edit is sound, the merge fails when it runs.
  // A side's new code is the lines its diff against the base inserts: a
  // new line may well repeat one the base has elsewhere.
  std::unordered_set<std::string_view> merged_lines;
  for (auto line : v[kMerged]->lines) merged_lines.insert(text::trim(line));
  std::array<std::optional<std::vector<bool>>, 3> inserted;
  const auto inserted_by = [&](std::size_t side) -> const std::vector<bool>& {
    if (!inserted[side]) {
      std::vector<bool> added(v[side]->lines.size(), false);
      for (const LcsStep& step : lcs_script(v[kBase]->lines, v[side]->lines))
        if (step.kind == LcsStep::Kind::Insert) added[step.new_index] = true;
      inserted[side] = std::move(added);
    }
    return *inserted[side];
  };
  std::string imported;
  for (const Import& i : texts.imports(merged)) imported += i.text + "\n";
  for (std::size_t side : {kLeft, kRight}) {
    const std::size_t other = side == kLeft ? kRight : kLeft;
    for (const Unit& gone : v[kBase]->units) {
      if (gone.name.empty() || gone.name.size() < 2 || v[side]->names.contains(gone.name) ||
          v[kMerged]->names.contains(gone.name) || uses_name(imported, gone.name, false, python))
        continue;
      const auto& lines = v[other]->lines;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        const auto t = text::trim(lines[k]);
        if (!merged_lines.contains(t) || !uses_name(lines[k], gone.name, gone.member, python) || !inserted_by(other)[k])
          continue;
        problems.push_back(fmt::format("the {} side removes or renames the {} (base lines {}-{}), but the {} side's "
                                       "new code uses it ({} line {}); merge it by hand",
                                       kSideNames[side], gone.shown, gone.first, gone.last, kSideNames[other],
                                       kSideNames[other], k + 1));
        break;
      }
    }
  }
  // Likewise an import one side drops (its name no longer used there)
  // that the other side's new code uses: the merge lacks the binding.
  if (const Language lang = language; lang != Language::Unknown) {
    const std::array<std::set<std::string>, 4> bound = {
        imported_names(texts, base, lang), imported_names(texts, left, lang), imported_names(texts, right, lang),
        imported_names(texts, merged, lang)};
    for (const std::string& name : bound[kBase]) {
      if (name.size() < 2 || bound[kMerged].contains(name) || v[kMerged]->names.contains(name)) continue;
      for (std::size_t side : {kLeft, kRight}) {
        const std::size_t other = side == kLeft ? kRight : kLeft;
        if (bound[side].contains(name) || !bound[other].contains(name)) continue;
        const auto& lines = v[other]->lines;
        for (std::size_t k = 0; k < lines.size(); ++k) {
          if (!merged_lines.contains(text::trim(lines[k])) || !uses_name(lines[k], name, false, python) ||
              !inserted_by(other)[k])
            continue;
          problems.push_back(fmt::format("the {} side removes the import of '{}', but the {} side's new code uses "
                                         "it ({} line {}); merge it by hand",
                                         kSideNames[side], name, kSideNames[other], kSideNames[other], k + 1));
          break;
        }
      }
    }
  }
  return fmt::format("{}", fmt::join(problems, "; "));
}

}  // namespace zorv
