#include "core/convergence/unit_invariants.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/analyzers/rust_lang.hpp"
#include "core/convergence/config_keys.hpp"
#include "core/convergence/decorators.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/import_merge.hpp"
#include "core/convergence/merge_texts.hpp"
#include "core/convergence/shape_faults.hpp"
#include "core/convergence/type_contracts.hpp"
#include "core/convergence/verifier.hpp"
#include "core/foundation/language.hpp"
#include "core/foundation/parallel.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

// One unit of a version: where it stands and how it is matched across
// versions.
struct Unit {
  std::string key;    // parent and normalised name
  // How a message names it ("function 'load'", "member 'area' of class
  // Shape"), made from its key, kind and name when one does: a long file
  // has tens of thousands of units, and hardly any is ever named.
  enum class Named : std::uint8_t { Nothing, Definition, Function, Assignment, Member } named = Named::Nothing;
  std::string kind;   // a definition's, as shown
  std::string shown() const {
    switch (named) {
      case Named::Definition: return fmt::format("{} '{}'", kind, name);
      case Named::Function: return fmt::format("function '{}'", name);
      case Named::Assignment: return fmt::format("assignment to '{}'", std::string_view(key).substr(2));
      case Named::Member: {
        const std::size_t nl = key.find('\n');
        return fmt::format("member '{}' of {}", std::string_view(key).substr(nl + 1), std::string_view(key).substr(0, nl));
      }
      case Named::Nothing: break;
    }
    return {};
  }
  std::string name;   // the name code calls it by; empty for an assignment
  bool member = false;
  bool assignment = false;
  bool container = false;  // a class, impl or object whose members are units of their own
  bool field = false;      // a struct's field, which a literal of the struct names as "name:"
  std::size_t first = 0;  // lines from 1
  std::size_t last = 0;
  std::size_t header = 0;  // the line that names it, from 1
};

struct Version {
  Version() = default;
  // Moved, never copied: the keys and names below view the units' own.
  Version(Version&&) = default;
  Version& operator=(Version&&) = default;
  Version(const Version&) = delete;
  Version& operator=(const Version&) = delete;

  std::vector<std::string_view> lines;
  std::vector<Unit> units;
  // Looked up, never walked in order: the check walks the sorted union.
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_key;
  std::unordered_set<std::string_view> names;  // every name a unit defines
  // Instance attributes: those assigned through "self." or "this." (with
  // the first line assigning each), and every one the code reaches so.
  std::map<std::string, std::size_t> attributes;
  std::unordered_set<std::string> attribute_uses;
};

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

std::size_t indentation(std::string_view line) { return line.size() - text::trim_start(line).size(); }

bool is_comment(std::string_view t, bool python) {
  if (python) return t.starts_with('#');
  // A block comment's inner line, not a generator method ("*items() {").
  const bool inner = t.starts_with('*') && (t.size() == 1 || t[1] == ' ' || t[1] == '\t' || t[1] == '/' || t[1] == '*');
  return t.starts_with("//") || t.starts_with("/*") || inner;
}

// A line that belongs to the unit below it: a decorator, an attribute, a
// comment. A decorator of a class field may stand on the field's line.
bool is_prefix(std::string_view t, bool python) {
  return (t.starts_with('@') && (python || after_decorators(t).empty())) || (!python && t.starts_with("#[")) ||
         is_comment(t, python);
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

bool is_script(Language language) { return language == Language::TypeScript || language == Language::JavaScript; }

// The parent name of a unit whose members are units too, else empty: a
// class, a Rust impl, trait or module, a script object literal (the only
// one `target` is read for).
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
      // A trait's own arguments tell its impls for one type apart ("impl
      // From<io::Error> for E", "impl From<ParseIntError> for E").
      std::string_view rest = text::trim_start(head.substr(4));
      if (rest.starts_with('<')) {
        int depth = 0;
        std::size_t k = 0;
        for (; k < rest.size(); ++k)
          if ((depth += (rest[k] == '<') - (rest[k] == '>')) == 0) break;
        rest = text::trim_start(rest.substr(std::min(k + 1, rest.size())));
      }
      if (const std::size_t f = rest.find(" for "); f != std::string_view::npos && rest.substr(0, f).find('<') != std::string_view::npos)
        return collapse_spaces(fmt::format("impl {} for {}", rest.substr(0, f), without_generics(rest.substr(f + 5))));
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
    // An interface's or object type's fields and an enum's members are
    // reached as members too ("job.id", "Level.High").
    const auto declared = text::after_words(h, {"const "});
    for (std::string_view word : {"interface ", "enum ", "type "}) {
      if (declared.starts_with(word) && header.ends_with('{'))
        return fmt::format("{}{}", word, analyzer_detail::ident_prefix(text::trim(declared.substr(word.size())), "_$"));
    }
    if (!target.empty() && header.ends_with('{')) return fmt::format("{} =", target);
    if (header == "export default {") return "export default";
  }
  return {};
}

// The parent name of a Rust or Go struct whose fields are units too
// ("struct Config", or a Go "const (" block), else empty.
std::string struct_of(std::string_view header, Language language) {
  // Go's grouped constants and variables: one name given twice there fails
  // to build like a field given twice.
  if (language == Language::Go && (header == "const (" || header == "var ("))
    return header.starts_with('c') ? "const block" : "var block";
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
    // A field declared by its annotation alone ("name: str", as in a
    // dataclass).
    const auto field = analyzer_detail::ident_prefix(t, "_");
    if (!field.empty() && !std::isdigit(static_cast<unsigned char>(field[0]))) {
      const auto rest = text::trim(t.substr(field.size()));
      if (rest.starts_with(':') && !text::trim(rest.substr(1)).empty()) return std::string(field);
    }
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
      after_decorators(t), {"public ", "private ", "protected ", "override ", "declare ", "readonly ", "abstract ", "accessor "});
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
  } else if (s.starts_with('[')) {
    // A method under a computed name ("[Symbol.iterator]() {"), not an
    // index signature ("[key: string]: T").
    const std::size_t close = s.find(']');
    if (close == std::string_view::npos || s.substr(0, close).find_first_of(":[(\"'`", 1) != std::string_view::npos ||
        !text::trim_start(s.substr(close + 1)).starts_with('('))
      return std::nullopt;
    name = s.substr(0, close + 1);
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

// Whether a line's text is only the targets of an assignment or a loop:
// names, commas, brackets, stars ("i, j", "{ a, b }", "[a, *rest]").
bool target_list(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return word_char(c) || c == ',' || c == ' ' || c == '\t' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '*' || c == '.' || c == ':';
  });
}

// Where the first "=" of an assignment stands after `from`, not one of
// "==", "!=", "<=", ">=", "=>"; npos when there is none.
std::size_t assignment_sign(std::string_view s, std::size_t from) {
  for (std::size_t i = s.find('=', from); i != std::string_view::npos; i = s.find('=', i + 1)) {
    const char before = i > 0 ? s[i - 1] : ' ';
    const char after = i + 1 < s.size() ? s[i + 1] : ' ';
    if (after == '=' || after == '>' || before == '=' || before == '!' || before == '<' || before == '>') continue;
    return i;
  }
  return std::string_view::npos;
}

// The instance attributes a line of code reaches through the object's
// own name ("self.count", "this.items"): each with whether the line
// assigns it.
void read_attributes(std::string_view line, bool python, Version& v, std::size_t line_number) {
  const std::string_view self = python ? "self." : "this.";
  for (std::size_t at = line.find(self); at != std::string_view::npos; at = line.find(self, at + 1)) {
    if (at > 0 && (word_char(line[at - 1]) || line[at - 1] == '.')) continue;
    const auto name = analyzer_detail::ident_prefix(line.substr(at + self.size()), "_$");
    if (name.empty()) continue;
    v.attribute_uses.emplace(name);
    const auto rest = text::trim_start(line.substr(at + self.size() + name.size()));
    const bool assigns = assignment_sign(rest, 0) == 0 || (rest.starts_with(':') && python);
    if (assigns) v.attributes.emplace(std::string(name), line_number);
  }
}

// Where each line of a text starts, kept with the text: read on a thread
// of its own while the analyzer parses the text.
const std::vector<LineStart>& starts_of(MergeTexts& texts, std::string_view text) { return line_starts(texts, text); }

// The units of one top-level segment, in the order they are kept (a
// container's members before it); `def` is the analyzer's definition the
// segment stands for, if any.
void segment_units(const std::vector<std::string_view>& lines, const std::vector<LineStart>& starts, Language language,
                   const Segment& s, const Definition* def, std::vector<std::pair<Unit, Segment>>& out) {
  const bool python = language == Language::Python;
  const auto header = text::trim(lines[s.header]);
  const std::string target = def == nullptr ? assignment_target(header) : std::string();
  const std::string parent = container_of(header, language, target);
  // An object literal the analyzer reads as a definition ("const api =
  // {") is compared whole, and its members one by one as well: one
  // member written twice (a shorthand and a method) is no change of it.
  // So are a struct's fields, which code reaches as ".name".
  const std::string fields_of = parent.empty() ? struct_of(header, language) : std::string();
  std::string members_of = !parent.empty() ? parent : fields_of;
  // Only a script's object literal is a container by its target.
  if (members_of.empty() && def != nullptr && is_script(language))
    members_of = container_of(header, language, assignment_target(header));
  Unit u;
  if (def != nullptr) {
    const auto identity = definition_identity(*def, language);
    if (!identity && parent.empty()) return;
    // Joined, not formatted, each in one allocation: a long file has tens
    // of thousands.
    if (identity) {
      u.key.reserve(def->kind.size() + 1 + identity->size());
      u.key.append(def->kind).append(1, ' ').append(*identity);
    } else {
      u.key = parent;
    }
    u.kind = def->kind == "unknown" ? std::string_view("definition") : std::string_view(def->kind);
    u.named = Unit::Named::Definition;
    u.name = def->name;
    // A Go method is called through its receiver.
    u.member = language == Language::Go && identity && identity->find('.') != std::string::npos;
  } else if (const std::string declared = declared_function(header, language); !declared.empty()) {
    // A function the analyzer's definitions pass over (taken into a
    // variable before it) is still one: a rename of it must be seen.
    u.key = fmt::format("function {}", declared);
    u.named = Unit::Named::Function;
    u.name = declared;
  } else if (!target.empty()) {
    u.key = fmt::format("= {}", target);
    u.named = Unit::Named::Assignment;
    u.assignment = true;
    // A module constant ("TIMEOUT = 5") is a name code uses like a
    // function's: its rename must be seen too.
    if (target.find('.') == std::string::npos) u.name = target;
  } else if (parent.empty()) {
    return;
  }
  u.container = !parent.empty();
  if (u.key.empty()) u.key = parent;
  if (!members_of.empty()) {
    // Members at the body's own level: one bracket deeper, or in Python
    // at the indentation of the body's first line.
    std::size_t indent = 0;
    for (std::size_t k = s.header + 1; k < s.end && python; ++k) {
      if (!text::trim(lines[k]).empty() && starts[k].in_code && starts[k].depth == 0) {
        indent = indentation(lines[k]);
        break;
      }
    }
    const std::size_t depth = python ? 0 : starts[s.header].depth + 1;
    // The block's closing line is its own, not its last member's.
    std::size_t members_end = s.end;
    if (!python && members_end > s.header + 1) {
      const auto close = text::trim(lines[members_end - 1]);
      if (!close.empty() && (close[0] == '}' || close[0] == ')' || close[0] == ']')) --members_end;
    }
    for (const Segment& m : segments(lines, starts, s.header + 1, members_end, depth, indent, python)) {
      if (python && indent == 0) break;
      std::vector<std::string_view> prefix;
      for (std::size_t k = m.start; k < m.header; ++k) prefix.push_back(text::trim(lines[k]));
      const auto t = text::trim(lines[m.header]);
      // A type's method signatures may be overloads of one name: only its
      // fields are members to match.
      if (members_of.starts_with("interface ") || members_of.starts_with("type ")) {
        auto after = text::trim_start(t.substr(analyzer_detail::ident_prefix(t, "_$").size()));
        if (after.starts_with('?')) after = text::trim_start(after.substr(1));
        if (after.starts_with('(') || after.starts_with('<')) continue;
      }
      const auto name = fields_of.empty() ? member_name(t, prefix, language) : field_name(t, prefix, language);
      if (!name) continue;
      Unit member;
      member.key = fmt::format("{}\n{}", members_of, *name);
      member.named = Unit::Named::Member;
      member.name = called_name(*name, python);
      // An item of a Rust module is called by its name or path, like
      // one at the top.
      member.member = !members_of.starts_with("mod ");
      member.field = members_of.starts_with("struct ");
      out.emplace_back(std::move(member), m);
    }
  }
  out.emplace_back(std::move(u), s);
}

// A long file's segments or keys go in runs of this many.
constexpr std::size_t kRun = 2048;

Version read_version(MergeTexts& texts, std::string_view text) {
  Version v;
  v.lines = texts.lines(text);
  const Language language = texts.language();
  const bool python = language == Language::Python;
  const auto& starts = starts_of(texts, text);
  if (python || language == Language::JavaScript || language == Language::TypeScript) {
    for (std::size_t k = 0; k < v.lines.size(); ++k) {
      const auto t = text::trim(v.lines[k]);
      if (starts[k].in_code && !is_comment(t, python)) read_attributes(t, python, v, k + 1);
    }
  }
  const auto& definitions = texts.definitions(text);
  // Most units are definitions: room for them at once, not grown unit by
  // unit (a long file has tens of thousands).
  v.units.reserve(definitions.size() + definitions.size() / 4);
  v.by_key.reserve(definitions.size() + definitions.size() / 4);
  v.names.reserve(definitions.size() + definitions.size() / 4);
  const auto add = [&](Unit u, const Segment& s) {
    u.first = s.start + 1;
    u.last = s.end;
    u.header = s.header + 1;
    v.units.push_back(std::move(u));
  };
  const auto segs = segments(v.lines, starts, 0, v.lines.size(), 0, 0, python);
  // Segments and definitions both come in line order. A definition that
  // begins inside an earlier segment (a variable of a function's body)
  // is that segment's, never a later one's name.
  std::vector<const Definition*> defs(segs.size(), nullptr);
  auto next_def = definitions.begin();
  std::size_t previous_end = 0;  // of the segment before
  for (std::size_t i = 0; i < segs.size(); ++i) {
    while (next_def != definitions.end() &&
           (next_def->end_line <= segs[i].header || next_def->start_line < previous_end))
      ++next_def;
    previous_end = segs[i].end;
    if (next_def != definitions.end() && next_def->start_line <= segs[i].header) defs[i] = &*next_def;
  }
  // Each segment's units are made on their own (a long file's in runs at
  // once), then kept in segment order.
  std::vector<std::vector<std::pair<Unit, Segment>>> made((segs.size() + kRun - 1) / kRun);
  parallel_for_throwing(made.size(), [&](std::size_t r) {
    for (std::size_t i = r * kRun; i < std::min(segs.size(), (r + 1) * kRun); ++i)
      segment_units(v.lines, starts, language, segs[i], defs[i], made[r]);
  });
  for (auto& run : made)
    for (auto& [u, seg] : run) add(std::move(u), seg);
  // Indexed once every unit stands where it stays.
  for (std::size_t i = 0; i < v.units.size(); ++i) {
    const Unit& u = v.units[i];
    if (!u.name.empty()) v.names.insert(u.name);
    v.by_key[u.key].push_back(i);
  }
  return v;
}

// The first statement line of a Python definition's body (its docstring
// when it has one), else npos: the line after the header's closing ":",
// past blank lines and comments. The unit may begin with the comments
// above its header, blank lines between them.
std::size_t first_body_line(const Version& v, const Unit& u) {
  std::size_t k = u.first - 1;
  while (k < u.last && (text::trim(v.lines[k]).empty() || is_prefix(text::trim(v.lines[k]), true))) ++k;
  if (k >= u.last) return std::string_view::npos;
  const auto header = text::trim(v.lines[k]);
  if (!header.starts_with("def ") && !header.starts_with("async def ") && !header.starts_with("class "))
    return std::string_view::npos;
  while (k < u.last && !text::trim(v.lines[k]).ends_with(':')) ++k;
  for (++k; k < u.last; ++k) {
    const auto t = text::trim(v.lines[k]);
    if (!t.empty() && !t.starts_with('#')) return k;
  }
  return std::string_view::npos;
}

bool is_docstring(std::string_view t) {
  if (!t.empty() && std::string_view("rRuU").find(t[0]) != std::string_view::npos) t.remove_prefix(1);
  return t.starts_with('"') || t.starts_with('\'');
}

// Where the conflicts of one unit's line merge show both sides replacing
// the same base lines (a base line neither keeps) and the merged unit holds
// new lines of both replacements: the line both sides rewrote, else empty.
std::string stacked_rewrite(const std::vector<ConflictRegion>& conflicts, const std::vector<std::string_view>& merged,
                            const Unit& unit) {
  std::unordered_set<std::string_view> held;
  for (std::size_t k = unit.first - 1; k < unit.last; ++k) held.insert(text::trim_end(merged[k]));
  const auto keeps = [](const std::vector<std::string>& lines, std::string_view line) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return text::trim_end(l) == line; });
  };
  for (const ConflictRegion& c : conflicts) {
    const auto rewritten = std::find_if(c.base_lines.begin(), c.base_lines.end(), [&](const std::string& b) {
      return !text::trim(b).empty() && !keeps(c.left_lines, text::trim_end(b)) && !keeps(c.right_lines, text::trim_end(b));
    });
    if (rewritten == c.base_lines.end()) continue;
    // A side's own new lines: in neither the base's nor the other side's
    // lines of the region.
    const auto kept_new = [&](const std::vector<std::string>& side, const std::vector<std::string>& other) {
      return std::any_of(side.begin(), side.end(), [&](const std::string& l) {
        const auto t = text::trim_end(l);
        return !text::trim(t).empty() && !keeps(c.base_lines, t) && !keeps(other, t) && held.contains(t);
      });
    };
    if (kept_new(c.left_lines, c.right_lines) && kept_new(c.right_lines, c.left_lines))
      return fmt::format("'{}'", text::trim(*rewritten));
  }
  return {};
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
// Where, from `from` on, that line uses it; npos when nowhere.
std::size_t name_use(std::string_view line, std::string_view name, bool member, bool python, std::size_t from = 0) {
  const auto t = text::trim(line);
  if (is_comment(t, python) || name.empty()) return std::string_view::npos;
  for (std::size_t at = line.find(name, from); at != std::string_view::npos; at = line.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at > 0 && word_char(line[at - 1])) || (end < line.size() && word_char(line[end]))) continue;
    const bool dotted = at > 0 && line[at - 1] == '.';
    const bool path = !python && at > 1 && line.substr(at - 2, 2) == "::";
    if (member ? dotted || path : !dotted) return at;
  }
  return std::string_view::npos;
}

bool uses_name(std::string_view line, std::string_view name, bool member, bool python) {
  return name_use(line, name, member, python) != std::string_view::npos;
}

// Whether a line names a struct's field as a literal of it does, "name:"
// ("Options{Host: h}", "Server { host: h }"); a Go ":=" or a Rust path
// "name::" is no such use.
bool names_field(std::string_view line, std::string_view name, bool python) {
  for (std::size_t at = name_use(line, name, false, python); at != std::string_view::npos;
       at = name_use(line, name, false, python, at + 1)) {
    const auto rest = text::trim_start(line.substr(at + name.size()));
    if (rest.starts_with(':') && !rest.starts_with("::") && !rest.starts_with(":=")) return true;
  }
  return false;
}

// The items of a bracketed list, split at its top-level commas and
// trimmed, comments left out: `text` begins just after the "(" and the
// list ends at its ")" (or `close`). Absent when the ")" never comes. Angle brackets
// nest only in a parameter list: in an argument list "<" may compare.
std::optional<std::vector<std::string>> bracket_items(std::string_view text, Language language, bool params,
                                                      char close = ')') {
  std::vector<std::string> items;
  std::string current;
  std::size_t depth = 0;
  char quote = 0;
  const bool python = language == Language::Python;
  const bool angles = params && (language == Language::Rust || language == Language::TypeScript);
  const auto item = [&] {
    if (const auto t = text::trim(current); !t.empty()) items.emplace_back(t);
    current.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      current += c;
      if (c == '\\' && i + 1 < text.size()) {
        current += text[++i];
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if ((python && c == '#') || (!python && c == '/' && i + 1 < text.size() && text[i + 1] == '/')) {
      i = text.find('\n', i);
      if (i == std::string_view::npos) return std::nullopt;
      current += '\n';
      continue;
    }
    if (c == ',' && depth == 0) {
      item();
      continue;
    }
    if (c == close && depth == 0) {
      item();
      return items;
    }
    current += c;
    switch (c) {
      case '"':
      case '`':
        quote = c;
        break;
      case '\'':
        // A Rust lifetime is no quote; its character literal is.
        if (language != Language::Rust || (i + 2 < text.size() && (text[i + 1] == '\\' || text[i + 2] == '\'')))
          quote = c;
        break;
      case '(':
      case '[':
      case '{':
        ++depth;
        break;
      case '<':
        if (angles) ++depth;
        break;
      case '>':
        if (angles && depth > 0 && text[i - 1] != '-' && text[i - 1] != '=') --depth;
        break;
      case ')':
      case ']':
      case '}':
        if (depth == 0) return std::nullopt;
        --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

struct Param {
  std::string name;  // empty when the item names nothing plainly
  bool optional = false;  // has a default
  std::string fallback;   // the default as written, spaces collapsed
  bool variadic = false;  // takes every further positional argument
  bool keyword_only = false;
  bool keywords = false;  // takes any keyword argument
  bool receiver = false;  // the self a method call passes by itself
};

struct Signature {
  std::vector<Param> params;
  std::string text;  // the list as written, spaces collapsed
};

Param read_param(std::string_view item, Language language, bool first, bool member, bool& keyword_only) {
  Param p;
  switch (language) {
    case Language::Python:
      if (item == "*") {
        keyword_only = true;
      } else if (item.starts_with("**")) {
        p.keywords = true;
      } else if (item.starts_with('*')) {
        p.variadic = true;
        keyword_only = true;
      } else {
        p.name = analyzer_detail::ident_prefix(item, "_");
        p.optional = item.find('=') != std::string_view::npos;
        if (p.optional) p.fallback = collapse_spaces(text::trim(item.substr(item.find('=') + 1)));
        p.keyword_only = keyword_only;
        p.receiver = first && member && (p.name == "self" || p.name == "cls");
      }
      break;
    case Language::Go:
      p.variadic = item.find("...") != std::string_view::npos;
      p.name = analyzer_detail::ident_prefix(item, "_");
      break;
    case Language::Rust: {
      const auto pattern = text::after_words(text::trim(item.substr(0, item.find(':'))), {"mut "});
      p.receiver = first && pattern.ends_with("self");
      p.name = analyzer_detail::ident_prefix(pattern, "_");
      break;
    }
    default: {
      auto rest = item;
      if (rest.starts_with("...")) {
        p.variadic = true;
        rest = rest.substr(3);
      }
      rest = text::after_words(rest, {"public ", "private ", "protected ", "readonly "});
      p.name = analyzer_detail::ident_prefix(rest, "_$");
      const auto after = text::trim(rest.substr(p.name.size()));
      p.optional = after.starts_with('?') || item.find('=') != std::string_view::npos;
      if (item.find('=') != std::string_view::npos) {
        p.fallback = collapse_spaces(text::trim(item.substr(item.find('=') + 1)));
      }
      // TypeScript's "this: T" types the receiver; no argument fills it.
      p.receiver = p.name == "this" && after.starts_with(':');
      break;
    }
  }
  return p;
}

// The balanced run of `open`...`close` that `s` begins with, skipped.
std::string_view skip_balanced(std::string_view s, char open, char close) {
  if (!s.starts_with(open)) return s;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == open) ++depth;
    if (s[i] == close && (i == 0 || s[i - 1] != '-') && --depth == 0) return text::trim_start(s.substr(i + 1));
  }
  return {};
}

// The parameters of a function unit as a version writes them, absent when
// it is no function or they cannot be read.
std::optional<Signature> signature_of(const Version& v, const Unit& u, Language language) {
  if (u.name.size() < 2 || u.assignment || u.container || u.header == 0) return std::nullopt;
  const std::size_t from = u.header - 1;
  const std::size_t to = std::min(u.last, from + 40);
  const std::string joined = analyzer_detail::join_range(v.lines, from, std::max(to, from + 1));
  const std::string_view all(joined);
  const bool script = language == Language::TypeScript || language == Language::JavaScript;
  for (std::size_t at = all.find(u.name); at != std::string_view::npos; at = all.find(u.name, at + 1)) {
    const std::size_t end = at + u.name.size();
    if ((at > 0 && word_char(all[at - 1])) || (end < all.size() && word_char(all[end]))) continue;
    auto rest = text::trim_start(all.substr(end));
    if (language == Language::Rust || language == Language::TypeScript) rest = skip_balanced(rest, '<', '>');
    if (language == Language::Go) rest = skip_balanced(rest, '[', ']');
    if (script && rest.starts_with('=') && !rest.starts_with("==") && !rest.starts_with("=>")) {
      rest = text::after_words(text::trim(rest.substr(1)), {"async "});
      if (rest.starts_with("function")) rest = text::trim_start(rest.substr(8));
      if (rest.starts_with('*')) rest = text::trim_start(rest.substr(1));
    }
    if (!rest.starts_with('(')) continue;
    const auto items = bracket_items(rest.substr(1), language, true);
    if (!items) return std::nullopt;
    Signature sig;
    bool keyword_only = false;
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < items->size(); ++i) {
      shown.push_back(collapse_spaces((*items)[i]));
      if ((*items)[i] == "/") continue;  // Python's positional-only marker
      Param p = read_param((*items)[i], language, i == 0, u.member, keyword_only);
      // Python's keyword-only marker only marks the parameters after it.
      if ((*items)[i] == "*" && language == Language::Python) continue;
      sig.params.push_back(std::move(p));
    }
    sig.text = fmt::format("{}", fmt::join(shown, ", "));
    return sig;
  }
  return std::nullopt;
}

struct Call {
  std::size_t positional = 0;
  std::vector<std::string> keywords;
  bool spread = false;  // unpacks a list or mapping: its count is unknown
  bool receiver = false;  // a method call, which passes the receiver itself
  bool partial = false;   // "partial(f, ...)": the rest is given when it is called
};

// Whether a call fits a signature: no positional argument too many, every
// keyword one a parameter takes, every parameter without a default given
// (but by a partial application, which leaves them to its caller).
bool fits(const Signature& sig, const Call& call) {
  std::vector<const Param*> positional;
  std::vector<const Param*> keyword_only;
  bool variadic = false;
  bool keywords = false;
  for (const Param& p : sig.params) {
    if (p.receiver && (call.receiver || p.name == "this")) continue;
    if (p.keywords) {
      keywords = true;
    } else if (p.variadic) {
      variadic = true;
    } else if (p.keyword_only) {
      keyword_only.push_back(&p);
    } else {
      positional.push_back(&p);
    }
  }
  if (call.spread) return true;
  if (call.positional > positional.size() && !variadic) return false;
  const auto given = [&](const std::string& name) { return std::ranges::find(call.keywords, name) != call.keywords.end(); };
  for (const std::string& k : call.keywords) {
    bool takes = keywords;
    for (std::size_t i = call.positional; i < positional.size() && !takes; ++i) takes = positional[i]->name == k;
    for (const Param* p : keyword_only) takes = takes || p->name == k;
    if (!takes) return false;
  }
  if (call.partial) return true;
  for (std::size_t i = call.positional; i < positional.size(); ++i)
    if (!positional[i]->optional && !given(positional[i]->name)) return false;
  for (const Param* p : keyword_only)
    if (!p->optional && !given(p->name)) return false;
  return true;
}

// Whether a call's positional arguments land on other parameters under
// `now` than under `was`: two parameters swapped, or one put before another.
bool moves_arguments(const Signature& was, const Signature& now, const Call& call) {
  const auto positional = [&](const Signature& sig) {
    std::vector<std::string_view> names;
    for (const Param& p : sig.params)
      if (!(p.receiver && call.receiver) && !p.keywords && !p.keyword_only) names.push_back(p.name);
    return names;
  };
  const auto a = positional(was);
  const auto b = positional(now);
  for (std::size_t i = 0; i < call.positional && i < a.size() && i < b.size(); ++i) {
    if (a[i].empty() || b[i].empty() || a[i] == b[i]) continue;
    if (std::ranges::find(b, a[i]) != b.end() || std::ranges::find(a, b[i]) != a.end()) return true;
  }
  return false;
}

// Whether a call leaves out a parameter whose default `now` gives
// otherwise than `was`: written for the old default, the call now passes
// another value.
bool leaves_changed_default(const Signature& was, const Signature& now, const Call& call) {
  std::size_t index = 0;
  for (const Param& p : was.params) {
    if (p.receiver && call.receiver) continue;
    const bool positional = !p.keywords && !p.variadic && !p.keyword_only;
    const bool given = (positional && index++ < call.positional) || std::ranges::find(call.keywords, p.name) != call.keywords.end();
    if (given || !p.optional || p.name.empty()) continue;
    const auto same = std::ranges::find(now.params, p.name, &Param::name);
    if (same != now.params.end() && same->optional && same->fallback != p.fallback) return true;
  }
  return false;
}

// The call of a function at `at` of `text` (its name `size` long), absent
// when the name is not called there.
std::optional<Call> call_at(std::string_view text, std::size_t at, std::size_t size, Language language) {
  // A definition's own name is no call.
  const auto before = text::trim_end(text.substr(0, at));
  for (std::string_view word : {"def", "fn", "func", "function", "class"})
    if (before.ends_with(word) && (before.size() == word.size() || !word_char(before[before.size() - word.size() - 1])))
      return std::nullopt;
  auto rest = text::trim_start(text.substr(at + size));
  if (language == Language::Rust && rest.starts_with("::")) rest = skip_balanced(text::trim_start(rest.substr(2)), '<', '>');
  // "partial(f, timeout=2)" calls f later with the arguments after it.
  const bool partial = language == Language::Python && rest.starts_with(',') && before.ends_with("partial(") &&
                       (before.size() == 8 || !word_char(before[before.size() - 9]) || before[before.size() - 9] == '.');
  if (!rest.starts_with('(') && !partial) return std::nullopt;
  const auto items = bracket_items(rest.substr(1), language, false);
  if (!items) return std::nullopt;
  Call call;
  call.partial = partial;
  call.receiver = at > 0 && text[at - 1] == '.';
  for (std::string_view item : *items) {
    if (item.starts_with('*') && language == Language::Python) call.spread = true;
    if (item.starts_with("...") || (language == Language::Go && item.ends_with("..."))) call.spread = true;
    if (language == Language::Python) {
      const auto name = analyzer_detail::ident_prefix(item, "_");
      const auto after = text::trim_start(item.substr(name.size()));
      if (!name.empty() && after.starts_with('=') && !after.starts_with("==")) {
        call.keywords.emplace_back(name);
        continue;
      }
    }
    ++call.positional;
  }
  return call;
}

// Whether a line binds `name` for the code around it: an assignment,
// declaration or loop target, a parameter, an "as" name, a keyword
// argument. Such a name is the local one, whatever happens to a module
// name spelled alike.
bool binds_name(std::string_view line, std::string_view name, bool python) {
  const auto t = text::trim(line);
  for (std::size_t at = t.find(name); at != std::string_view::npos; at = t.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at > 0 && (word_char(t[at - 1]) || t[at - 1] == '.')) || (end < t.size() && word_char(t[end]))) continue;
    const auto before = t.substr(0, at);
    const auto after = text::trim_start(t.substr(end));
    // "N = ...", "N: int = ...", "i, N = ...", "f(N=2)", "N := ..."
    if (after.starts_with(":=")) return true;
    if (python && after.size() >= 2 && after[1] == '=' && std::string_view("+-*/%&|^@").find(after[0]) != std::string_view::npos)
      return true;
    if (const std::size_t eq = assignment_sign(t, end); eq != std::string_view::npos &&
        target_list(t.substr(end, eq - end)) && target_list(text::after_words(before, {"export ", "const ", "let ", "var "})))
      return true;
    if (python && (before.ends_with('(') || before.ends_with(", ")) && after.starts_with('=') &&
        !after.starts_with("=="))
      return true;
    // "for N in", "for (const N of", "[x for i, N in ...]", "let { a, N } ="
    for (std::string_view word : {"for ", "let ", "const ", "var ", "lambda ", "def ", "function "}) {
      const std::size_t w = before.rfind(word);
      if (w == std::string_view::npos || (w > 0 && word_char(before[w - 1]))) continue;
      auto between = before.substr(w + word.size());
      if (word == "def " || word == "function ") {
        // a parameter: after the name's "(", in the list of names
        const std::size_t open = between.find('(');
        if (open == std::string_view::npos) continue;
        between = between.substr(open + 1);
        std::size_t close = between.find(')');
        if (close != std::string_view::npos) continue;
        const std::size_t comma = between.rfind(',');
        if (text::trim(comma == std::string_view::npos ? between : between.substr(comma + 1))
                .find_first_not_of("*.") != std::string_view::npos)
          continue;
        return true;
      }
      if (word.starts_with("for") && between.starts_with('(')) between.remove_prefix(1);
      between = text::after_words(between, {"const ", "let ", "var "});
      const std::string words = fmt::format(" {} ", between);  // what is looped over is no target
      const bool in_list = words.find(" in ") == std::string::npos && words.find(" of ") == std::string::npos;
      if (in_list && target_list(between) && (word != "lambda " || between.find(':') == std::string_view::npos))
        return true;
    }
    // "as N", "catch (N)", "N =>", "(a, N) =>", an inner "def N(" or "function N("
    if (before.ends_with(" as ") || text::trim_end(before).ends_with("catch (") || after.starts_with("=>"))
      return true;
    for (std::string_view word : {"def ", "function ", "class "})
      if (before.ends_with(word) && (before.size() == word.size() || !word_char(before[before.size() - word.size() - 1])))
        return true;
    if (!python) {
      const std::size_t open = before.rfind('(');
      const std::size_t close = after.find(')');
      if (open != std::string_view::npos && close != std::string_view::npos &&
          target_list(before.substr(open + 1)) && target_list(after.substr(0, close)) &&
          text::trim_start(after.substr(close + 1)).starts_with("=>"))
        return true;
    }
  }
  return false;
}

// The names a function's lines use (not as a member, outside comments)
// and those they bind for themselves (its parameters and locals, in the
// order first met), read in one pass.
struct FunctionNames {
  std::unordered_set<std::string_view> used;
  std::vector<std::string_view> bound;
  std::unordered_set<std::string_view> bound_set;
};

FunctionNames function_names(std::span<const std::string_view> lines, bool python) {
  FunctionNames out;
  for (std::string_view line : lines) {
    const auto t = text::trim(line);
    if (is_comment(t, python)) continue;
    std::string_view last_word;
    for (std::size_t i = 0; i < t.size();) {
      if (t[i] == '"' || t[i] == '\'') {
        // A plain string's words name nothing ("task_id='load'"); an
        // f-string's may.
        const bool prefixed = i > 0 && word_char(t[i - 1]);
        const bool formatted = prefixed && last_word.find_first_of("fF") != std::string_view::npos;
        std::size_t close = i + 1;
        while (close < t.size() && t[close] != t[i]) close += t[close] == '\\' ? 2 : 1;
        if (formatted || close >= t.size()) {
          ++i;
        } else {
          i = close + 1;
        }
        continue;
      }
      if (!word_char(t[i])) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < t.size() && word_char(t[end])) ++end;
      const std::string_view word = t.substr(i, end - i);
      last_word = word;
      const bool member = i > 0 && t[i - 1] == '.';
      i = end;
      if (member || std::isdigit(static_cast<unsigned char>(word[0])) || word == "self" || word == "this") continue;
      out.used.insert(word);
      if (!out.bound_set.contains(word) && binds_name(t, word, python)) {
        out.bound_set.insert(word);
        out.bound.push_back(word);
      }
    }
  }
  return out;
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

std::span<const std::string_view> unit_span(const Version& ver, const Unit& u) {
  return std::span<const std::string_view>(ver.lines).subspan(u.first - 1, u.last - (u.first - 1));
}

// Read once per text of the file merge: the fallback asks again with the
// same versions for each merged text it tries.
const Version& unit_version(MergeTexts& texts, std::string_view text) {
  return texts.derived<Version>(text, [&] { return read_version(texts, text); });
}

// Per side: which of its lines its diff inserts, which base line each
// line that replaces just one base line stands for, which base lines it
// keeps.
struct SideDiff {
  std::vector<bool> added;
  std::vector<std::size_t> replaces;
  std::vector<bool> kept;
};

// What the checks of one file merge share: the four versions as read, the
// merged file's lines, and each side's diff against the base, made when a
// check first asks for it.
struct UnitCheck {
  UnitCheck(MergeTexts& texts, std::string_view base, std::string_view left, std::string_view right,
            std::string_view merged)
      : texts(texts),
        base(base),
        left(left),
        right(right),
        merged(merged),
        analyzer(&texts.analyzer()),
        language(texts.language()),
        python(language == Language::Python),
        v{&unit_version(texts, base), &unit_version(texts, left), &unit_version(texts, right),
          &unit_version(texts, merged)} {
    for (auto line : v[kMerged]->lines) merged_lines.insert(text::trim(line));
    mark_unchanged();
  }

  MergeTexts& texts;
  std::string_view base, left, right, merged;
  const LanguageAnalyzer* analyzer;
  Language language;
  bool python;
  std::array<const Version*, 4> v;
  // A side's new code is the lines its diff against the base inserts (a
  // new line may well repeat one the base has elsewhere), where the
  // merged file keeps them.
  std::unordered_set<std::string_view> merged_lines;
  // Per text, by unit: whether the unit stands alike in all four texts,
  // its key held once by each, its lines and its reading the same (most
  // of a long file's units). Every text's unit of such a key is marked, or
  // none is. A check that compares a unit across the texts finds nothing
  // in one of these: each says why where it passes them over.
  std::array<std::vector<char>, 4> unchanged;
  bool unchanged_in_merged(const Unit& u) const {
    return unchanged[kMerged][static_cast<std::size_t>(&u - v[kMerged]->units.data())] != 0;
  }

  // Made once, by the first check to ask: the checks may run at once.
  const SideDiff& diff_of(std::size_t side) {
    std::call_once(diff_made_[side], [&] {
      SideDiff d{std::vector<bool>(v[side]->lines.size(), false),
                 std::vector<std::size_t>(v[side]->lines.size(), std::string_view::npos),
                 std::vector<bool>(v[kBase]->lines.size(), false)};
      std::vector<std::size_t> deleted, inserted;
      const auto close_hunk = [&] {
        if (deleted.size() == 1 && inserted.size() == 1) d.replaces[inserted.front()] = deleted.front();
        deleted.clear();
        inserted.clear();
      };
      for (const LcsStep& step : lcs_script(v[kBase]->lines, v[side]->lines)) {
        if (step.kind == LcsStep::Kind::Insert) {
          d.added[step.new_index] = true;
          inserted.push_back(step.new_index);
        } else if (step.kind == LcsStep::Kind::Delete) {
          deleted.push_back(step.old_index);
        } else {
          close_hunk();
          d.kept[step.old_index] = true;
        }
      }
      close_hunk();
      diffs_[side] = std::move(d);
    });
    return *diffs_[side];
  }
  const std::vector<bool>& inserted_by(std::size_t side) { return diff_of(side).added; }
  bool uses_unit(std::string_view line, const Unit& gone) const {
    return uses_name(line, gone.name, gone.member, python) || (gone.field && names_field(line, gone.name, python));
  }
  // A line the other side only edited, whose base version used the name
  // already and stays as it was on the side that drops the name: the use
  // is no new one.
  bool old_use(std::size_t other, std::size_t side, std::size_t k, const Unit& gone) {
    const std::size_t was = diff_of(other).replaces[k];
    return was != std::string_view::npos && diff_of(side).kept[was] && uses_unit(v[kBase]->lines[was], gone);
  }
  // A new method of that name in another class counts as a use of a
  // method: it was written to override the one renamed away.
  bool overrides(std::string_view line, std::string_view name) const {
    if (language != Language::Python && language != Language::JavaScript && language != Language::TypeScript)
      return false;
    const auto key = member_name(text::trim(line), {}, language);
    return key && called_name(*key, python) == name;
  }
  // Whether line k of a side is new code of it, kept in the merge, that
  // uses the name. A one-letter name is mostly a local one: where the
  // smallest unit around the line binds it (a parameter, a loop variable,
  // a local assignment), the use is of that binding.
  bool new_use(std::size_t other, std::size_t k, std::string_view name, bool member) {
    const auto& lines = v[other]->lines;
    if (!merged_lines.contains(text::trim(lines[k])) || !inserted_by(other)[k] ||
        !(uses_name(lines[k], name, member, python) || (member && overrides(lines[k], name))))
      return false;
    if (member || name.size() > 1) return true;
    std::size_t from = k;
    std::size_t to = k + 1;
    bool in_unit = false;
    for (const Unit& u : v[other]->units) {
      if (u.first <= k + 1 && k + 1 <= u.last && (!in_unit || u.last - u.first < to - 1 - from)) {
        from = u.first - 1;
        to = u.last;
        in_unit = true;
      }
    }
    for (std::size_t j = from; j < to; ++j)
      if (binds_name(lines[j], name, python)) return false;
    return true;
  }

 private:
  void mark_unchanged() {
    for (std::size_t s = 0; s < 4; ++s) unchanged[s].assign(v[s]->units.size(), 0);
    const auto& units = v[kMerged]->units;
    const auto alike = [&](std::size_t s, const Unit& a, const Unit& b) {
      return a.name == b.name && a.member == b.member && a.assignment == b.assignment && a.container == b.container &&
             a.field == b.field && a.header - a.first == b.header - b.first &&
             std::ranges::equal(unit_span(*v[s], a), unit_span(*v[kMerged], b));
    };
    // Each run marks only its own merged units' keys: a key is held once
    // by each text, so no two runs mark the same unit.
    parallel_for_throwing((units.size() + kRun - 1) / kRun, [&](std::size_t r) {
      for (std::size_t i = r * kRun; i < std::min(units.size(), (r + 1) * kRun); ++i) {
        const Unit& now = units[i];
        std::array<std::size_t, 4> at{0, 0, 0, i};
        bool same = v[kMerged]->by_key.find(now.key)->second.size() == 1;
        for (std::size_t s = 0; s < 3 && same; ++s) {
          const auto it = v[s]->by_key.find(now.key);
          same = it != v[s]->by_key.end() && it->second.size() == 1 && alike(s, v[s]->units[it->second.front()], now);
          if (same) at[s] = it->second.front();
        }
        if (!same) continue;
        for (std::size_t s = 0; s < 4; ++s) unchanged[s][at[s]] = 1;
      }
    });
  }

  std::array<std::optional<SideDiff>, 3> diffs_;
  std::array<std::once_flag, 3> diff_made_;
};

// A unit one side renames and leaves otherwise as the base has it is
// still that unit: the other side's edits of it belong in it, under its
// new name. Only a rename that cannot be taken for another is followed.
struct Renames {
  std::map<std::string, std::string> renamed;  // the base's key to the new one
  std::set<std::string> new_keys;
};

Renames followed_renames(const UnitCheck& ctx) {
  const auto& v = ctx.v;
  const bool python = ctx.python;
  Renames out;
  auto& renamed = out.renamed;
  auto& new_keys = out.new_keys;
  for (std::size_t side : {kLeft, kRight}) {
    for (const Unit& gone : v[kBase]->units) {
      if (gone.name.size() < 2 || gone.container || gone.assignment || !gone.key.ends_with(gone.name) ||
          v[side]->by_key.contains(gone.key) || renamed.contains(gone.key))
        continue;
      const std::string_view parent = std::string_view(gone.key).substr(0, gone.key.size() - gone.name.size());
      const auto old_lines = std::span<const std::string_view>(v[kBase]->lines).subspan(gone.first - 1, gone.last - (gone.first - 1));
      const Unit* found = nullptr;
      std::size_t matches = 0;
      for (const Unit& u : v[side]->units) {
        if (u.name.size() < 2 || u.key.size() != parent.size() + u.name.size() || !u.key.starts_with(parent) ||
            !u.key.ends_with(u.name) || v[kBase]->by_key.contains(u.key) || u.last - u.first != gone.last - gone.first)
          continue;
        const auto lines = std::span<const std::string_view>(v[side]->lines).subspan(u.first - 1, u.last - (u.first - 1));
        bool alike = true;
        for (std::size_t i = 0; i < lines.size() && alike; ++i) {
          if (lines[i] == old_lines[i]) continue;
          const std::size_t at = u.first + i == u.header ? name_use(lines[i], u.name, false, python) : std::string_view::npos;
          alike = at != std::string_view::npos &&
                  fmt::format("{}{}{}", lines[i].substr(0, at), gone.name, lines[i].substr(at + u.name.size())) ==
                      old_lines[i];
        }
        if (!alike) continue;
        found = &u;
        ++matches;
      }
      if (matches == 1) {
        renamed[gone.key] = found->key;
        new_keys.insert(found->key);
      }
    }
  }
  return out;
}

// A unit stands in the merged file no more often than in any version,
// and as the side that changed it has it (both sides' changes joined
// where both did).
void check_unit(const UnitCheck& ctx, std::string_view key_view, const Renames& renames,
                std::vector<std::string>& problems) {
  const auto& v = ctx.v;
  const LanguageAnalyzer* analyzer = ctx.analyzer;
  const auto& renamed = renames.renamed;
  const auto& new_keys = renames.new_keys;
  const auto same = [&](const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b || analyzer->are_semantically_equivalent(*a, *b);
  };
  const std::string key(key_view);
  std::array<const std::vector<std::size_t>*, 4> at{};
  static const std::vector<std::size_t> kNone;
  const Unit* unit = nullptr;
  std::size_t most = 0;
  const auto alias = renamed.find(key);
  for (std::size_t s = 0; s < 4; ++s) {
    auto it = v[s]->by_key.find(key);
    if (it == v[s]->by_key.end() && alias != renamed.end()) it = v[s]->by_key.find(alias->second);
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
                                   unit->shown(), in_merged,
                                   where.empty() ? std::string() : fmt::format(" ({})", fmt::join(where, ", "))));
    return;
  }
  if (unit->container || std::max(most, in_merged) > 1 || new_keys.contains(key)) return;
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
    return;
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
    if (!joined.merged) {
      // A resolver may join two sides' additions at one place; not two
      // rewrites of the same lines, one after the other, nor two sides'
      // decorators that wrap in order.
      for (const ConflictRegion& c : joined.conflicts) {
        if (!m) break;
        if (const std::string clash = decorator_order_clash(c.base_lines, c.left_lines, c.right_lines, ctx.language); !clash.empty()) {
          problems.push_back(fmt::format("the {}: {}", unit->shown(), clash));
          return;
        }
      }
      if (m) {
        if (const std::string stacked = stacked_rewrite(joined.conflicts, v[kMerged]->lines,
                                                        v[kMerged]->units[at[kMerged]->front()]);
            !stacked.empty())
          problems.push_back(fmt::format("both sides rewrite the {} differently ({}, {}: {}), and the merged file "
                                         "keeps both versions; merge it by hand",
                                         unit->shown(), place(*v[kLeft], kLeft, *at[kLeft]),
                                         place(*v[kRight], kRight, *at[kRight]), stacked));
      }
      return;
    }
    expected = *joined.merged;
    owed = "changed on both sides";
  } else {
    if (unit->assignment) return;
    problems.push_back(fmt::format("the {} is removed on the {} side and changed on the other ({}); decide by hand "
                                   "whether it stays",
                                   unit->shown(), l ? "right" : "left",
                                   l ? place(*v[kLeft], kLeft, *at[kLeft]) : place(*v[kRight], kRight, *at[kRight])));
    return;
  }
  if (same(m, expected)) return;
  std::vector<std::string> where;
  for (std::size_t s : {kLeft, kRight}) {
    if (!at[s]->empty()) where.push_back(place(*v[s], s, *at[s]));
  }
  if (where.empty()) where.push_back(place(*v[kBase], kBase, *at[kBase]));
  if (!m) {
    problems.push_back(fmt::format("the {} ({}) is {}, but the merged file lacks it; merge it by hand", unit->shown(),
                                   fmt::join(where, ", "), owed));
  } else if (!expected) {
    problems.push_back(
        fmt::format("the merged file holds the {}, which no side has there; merge it by hand", unit->shown()));
  } else {
    problems.push_back(fmt::format("the {} ({}) is {}, but the merged file holds it otherwise; merge it by "
                                   "hand",
                                   unit->shown(), fmt::join(where, ", "), owed));
  }
}

void check_units(const UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto& v = ctx.v;
  // The union of the four texts' keys, in order; most keys stand in all
  // four, so they are told apart before they are sorted: a key counts
  // where no text before holds it.
  // A key of a unchanged unit owes nothing: held once by each text, alike.
  std::vector<std::string_view> keys;
  for (std::size_t s = 0; s < v.size(); ++s) {
    for (const auto& [key, at] : v[s]->by_key)
      if (!ctx.unchanged[s][at.front()] &&
          std::none_of(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(s),
                       [&](const Version* before) { return before->by_key.contains(key); }))
        keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  const Renames renames = followed_renames(ctx);
  // A long file's keys are checked in runs at once, each run's problems
  // kept apart and then taken in key order.
  std::vector<std::vector<std::string>> found((keys.size() + kRun - 1) / kRun);
  parallel_for_throwing(found.size(), [&](std::size_t r) {
    for (std::size_t k = r * kRun; k < std::min(keys.size(), (r + 1) * kRun); ++k)
      check_unit(ctx, keys[k], renames, found[r]);
  });
  for (const auto& run : found) problems.insert(problems.end(), run.begin(), run.end());
}

// One case of a switch or match given twice in a function: each side
// added it somewhere else in the same function, and one copy never runs
// (or, in Go, the file no longer builds).
std::string_view case_label(std::string_view line, Language language, bool python) {
  const auto t = text::trim(line);
  if (is_comment(t, python)) return {};
  if (language == Language::Rust) {
    const std::size_t arrow = t.find("=>");
    return arrow == std::string_view::npos || arrow == 0 ? std::string_view() : text::trim(t.substr(0, arrow));
  }
  if (t.starts_with("case ") && t.ends_with(':')) return t;
  return {};
}

// Each label's arms in a unit: its line and the deeper lines after it.
std::map<std::string_view, std::vector<std::string>> case_arms(const Version& ver, const Unit& u, Language language,
                                                               bool python) {
  std::map<std::string_view, std::vector<std::string>> out;
  for (std::size_t k = u.first - 1; k < u.last; ++k) {
    const auto label = case_label(ver.lines[k], language, python);
    if (label.empty()) continue;
    std::string arm(text::trim(ver.lines[k]));
    for (std::size_t n = k + 1; n < u.last; ++n) {
      const auto t = text::trim(ver.lines[n]);
      if (!t.empty() && (indentation(ver.lines[n]) <= indentation(ver.lines[k]) ||
                         !case_label(ver.lines[n], language, python).empty()))
        break;
      arm += fmt::format("\n{}", t);
    }
    out[label].push_back(std::move(arm));
  }
  return out;
}

void check_case_labels(const UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto& v = ctx.v;
  const Language language = ctx.language;
  const auto labels = [&](const Version& ver, const Unit& u) { return case_arms(ver, u, language, ctx.python); };
  for (const auto& [key, at] : v[kMerged]->by_key) {
    if (!problems.empty()) break;
    const Unit& now = v[kMerged]->units[at.front()];
    // An unchanged unit holds each case as often as the base does.
    if (at.size() != 1 || now.container || now.field || now.assignment || ctx.unchanged_in_merged(now)) continue;
    for (const auto& [label, arms] : labels(*v[kMerged], now)) {
      const std::size_t n = arms.size();
      // One arm written twice alike runs as once; Go refuses any case twice.
      if (n < 2 || (language != Language::Go && std::ranges::all_of(arms, [&](const auto& a) { return a == arms[0]; })))
        continue;
      std::size_t most = 0;
      for (std::size_t s : {kBase, kLeft, kRight}) {
        const auto it = v[s]->by_key.find(key);
        if (it == v[s]->by_key.end() || it->second.size() != 1) continue;
        const auto theirs = labels(*v[s], v[s]->units[it->second.front()]);
        if (const auto l = theirs.find(label); l != theirs.end()) most = std::max(most, l->second.size());
      }
      if (n <= most) continue;
      problems.push_back(fmt::format("the merged file's {} holds the case '{}' {} times, more often than the base or "
                                     "either side; keep one by hand",
                                     now.shown(), label, n));
      break;
    }
  }
}

// A docstring a side gives a definition is no docstring once another
// side's lines come before it: both sides added at the head of one body.
void check_docstrings(const UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto& v = ctx.v;
  for (const auto& [key, at] : v[kMerged]->by_key) {
    if (at.size() != 1) continue;
    const Unit& merged_unit = v[kMerged]->units[at.front()];
    // Both sides' units are then the merged one, which heads it as they do.
    if (ctx.unchanged_in_merged(merged_unit)) continue;
    const std::size_t merged_first = first_body_line(*v[kMerged], merged_unit);
    for (std::size_t side : {kLeft, kRight}) {
      const auto it = v[side]->by_key.find(key);
      if (it == v[side]->by_key.end() || it->second.size() != 1) continue;
      const Unit& u = v[side]->units[it->second.front()];
      // The side's unit as the merged file has it heads it as it did.
      if (std::ranges::equal(unit_span(*v[side], u), unit_span(*v[kMerged], merged_unit))) continue;
      const std::size_t first = first_body_line(*v[side], u);
      if (first == std::string_view::npos || !is_docstring(text::trim(v[side]->lines[first]))) continue;
      const auto doc = text::trim(v[side]->lines[first]);
      if (merged_first != std::string_view::npos && text::trim(v[kMerged]->lines[merged_first]) == doc) continue;
      bool kept = false;
      for (std::size_t k = merged_unit.first - 1; k < merged_unit.last && !kept; ++k)
        kept = text::trim(v[kMerged]->lines[k]) == doc;
      if (!kept) continue;
      problems.push_back(fmt::format("the docstring of the {} ({} line {}) no longer heads it in the merged file; "
                                     "merge it by hand",
                                     merged_unit.shown(), kSideNames[side], first + 1));
      break;
    }
  }
}

// A name one side removes or renames that the other side's new code
// uses: each side's edit is sound, the merge fails when it runs.
void check_removed_names(UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto& v = ctx.v;
  const Language language = ctx.language;
  const bool python = ctx.python;
  std::string imported;
  for (const Import& i : ctx.texts.imports(ctx.merged)) imported += i.text + "\n";
  for (std::size_t side : {kLeft, kRight}) {
    const std::size_t other = side == kLeft ? kRight : kLeft;
    for (const Unit& gone : v[kBase]->units) {
      // A method is still there only under its own class: another class's
      // method of that name may be the other side's override of it.
      const bool kept = gone.member && (language == Language::Python || language == Language::JavaScript ||
                                        language == Language::TypeScript)
                            ? v[kMerged]->by_key.contains(gone.key)
                            : v[kMerged]->names.contains(gone.name);
      if (gone.name.empty() || v[side]->names.contains(gone.name) || kept || uses_name(imported, gone.name, false, python))
        continue;
      const auto& lines = v[other]->lines;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        // A literal of a struct names its fields as keys, not as ".name".
        const bool field_use = gone.field && ctx.merged_lines.contains(text::trim(lines[k])) &&
                               ctx.inserted_by(other)[k] && names_field(lines[k], gone.name, python);
        if ((!ctx.new_use(other, k, gone.name, gone.member) && !field_use) || ctx.old_use(other, side, k, gone))
          continue;
        problems.push_back(fmt::format("the {} side removes or renames the {} (base lines {}-{}), but the {} side's "
                                       "new code uses it ({} line {}); merge it by hand",
                                       kSideNames[side], gone.shown(), gone.first, gone.last, kSideNames[other],
                                       kSideNames[other], k + 1));
        break;
      }
    }
    // An instance attribute the side no longer reaches at all (renamed or
    // dropped with every use) that the other side's new code reaches.
    for (const auto& [name, line] : v[kBase]->attributes) {
      if (v[side]->attribute_uses.contains(name) || v[side]->names.contains(name)) continue;
      const auto& lines = v[other]->lines;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        if (!ctx.new_use(other, k, name, true)) continue;
        problems.push_back(fmt::format("the {} side removes or renames the attribute '{}' (base line {}), but the {} "
                                       "side's new code uses it ({} line {}); merge it by hand",
                                       kSideNames[side], name, line, kSideNames[other], kSideNames[other], k + 1));
        break;
      }
    }
  }
}

// The lines [first, last) (from 0) of one stretch of code in each text.
using Spans = std::array<std::pair<std::size_t, std::size_t>, 4>;

// One side renames a name throughout a stretch of code, the other side's
// new line there still uses the old name.
void check_renamed_in(UnitCheck& ctx, const Spans& at, std::string_view shown, std::vector<std::string>& problems) {
  const auto& v = ctx.v;
  const bool python = ctx.python;
  const auto lines_of = [&](std::size_t s) {
    return std::span<const std::string_view>(v[s]->lines).subspan(at[s].first, at[s].second - at[s].first);
  };
  if (std::ranges::equal(lines_of(kBase), lines_of(kLeft)) || std::ranges::equal(lines_of(kBase), lines_of(kRight)))
    return;
  const std::array<FunctionNames, 4> names = {function_names(lines_of(kBase), python),
                                               function_names(lines_of(kLeft), python),
                                               function_names(lines_of(kRight), python),
                                               function_names(lines_of(kMerged), python)};
  for (const std::string_view name : names[kBase].bound) {
    if (!names[kMerged].used.contains(name)) continue;
    if (names[kMerged].bound_set.contains(name)) continue;
    for (std::size_t side : {kLeft, kRight}) {
      const std::size_t other = side == kLeft ? kRight : kLeft;
      if (names[side].used.contains(name)) continue;
      std::optional<std::size_t> found;
      for (std::size_t k = at[other].first; k < at[other].second && !found; ++k) {
        if (ctx.inserted_by(other)[k] && ctx.merged_lines.contains(text::trim(v[other]->lines[k])) &&
            uses_name(v[other]->lines[k], name, false, python))
          found = k;
      }
      if (!found) continue;
      const auto [first, last] = at[side];
      const std::string where = last == first + 1 ? fmt::format("{} line {}", kSideNames[side], last)
                                                  : fmt::format("{} lines {}-{}", kSideNames[side], first + 1, last);
      problems.push_back(fmt::format("the {} side renames or removes '{}' in the {} ({}), but the {} side's new "
                                     "code there uses it ({} line {}); merge it by hand",
                                     kSideNames[side], name, shown, where, kSideNames[other], kSideNames[other],
                                     *found + 1));
      break;
    }
  }
}

// The top-level blocks of a Python module that are no definition ("with
// DAG(...) as dag:", "if __name__ == ...:"), by their header line, each
// as [first, last) without its trailing blank lines; a header written twice
// is left out. Names they bind are the module's.
std::map<std::string_view, std::pair<std::size_t, std::size_t>> top_blocks(const std::vector<std::string_view>& lines) {
  std::map<std::string_view, std::pair<std::size_t, std::size_t>> out;
  std::set<std::string_view> twice;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto line = lines[k];
    if (line.empty() || line.front() == ' ' || line.front() == '\t' || !text::trim_end(line).ends_with(':')) continue;
    if (!line.starts_with("with ") && !line.starts_with("if ") && !line.starts_with("for ") &&
        !line.starts_with("async with ") && !line.starts_with("try:"))
      continue;
    std::size_t end = k + 1, last = k + 1;
    for (; end < lines.size(); ++end) {
      const auto t = text::trim(lines[end]);
      if (t.empty()) continue;
      if (lines[end].front() != ' ' && lines[end].front() != '\t') break;
      last = end + 1;
    }
    if (!out.emplace(text::trim_end(line), std::pair{k, last}).second) twice.insert(text::trim_end(line));
    k = last - 1;
  }
  for (const auto t : twice) out.erase(t);
  return out;
}

// The same for a function's own names (parameters, local variables), and
// for the names a top-level Python block binds.
void check_local_names(UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto& v = ctx.v;
  for (const auto& [key, at] : v[kMerged]->by_key) {
    // The base's lines are the left's: nothing renamed there.
    if (ctx.unchanged[kMerged][at.front()]) continue;
    std::array<const Unit*, 4> u{};
    bool whole = true;
    for (std::size_t s = 0; s < 4 && whole; ++s) {
      const auto it = v[s]->by_key.find(key);
      whole = it != v[s]->by_key.end() && it->second.size() == 1;
      if (whole) u[s] = &v[s]->units[it->second.front()];
    }
    if (!whole || u[kBase]->container || u[kBase]->assignment) continue;
    Spans spans;
    for (std::size_t s = 0; s < 4; ++s) spans[s] = {u[s]->first - 1, u[s]->last};
    check_renamed_in(ctx, spans, u[kBase]->shown(), problems);
  }
  if (!ctx.python) return;
  std::array<std::map<std::string_view, std::pair<std::size_t, std::size_t>>, 4> blocks;
  for (std::size_t s = 0; s < 4; ++s) blocks[s] = top_blocks(v[s]->lines);
  for (const auto& [header, base_at] : blocks[kBase]) {
    Spans spans;
    bool everywhere = true;
    for (std::size_t s = 0; s < 4 && everywhere; ++s) {
      const auto it = blocks[s].find(header);
      everywhere = it != blocks[s].end();
      if (everywhere) spans[s] = it->second;
    }
    if (everywhere) check_renamed_in(ctx, spans, fmt::format("block '{}'", header), problems);
  }
}

// The first line (from 0) of `side`'s new code, kept by the merge, that
// calls `called` the way the side's own signature takes and the merged one
// does not, else npos. Arguments unpacked from a list or mapping cannot be
// counted against the new parameters: such a call may no longer fit.
// Whether a line heads a class that derives from `base`: "class
// Square(Shape):", "export class Square extends Shape {".
bool derives_from(std::string_view line, std::string_view base, bool python) {
  const auto header = text::after_words(text::trim(line), {"export ", "default ", "abstract "});
  if (!header.starts_with("class ")) return false;
  if (python) {
    const std::size_t open = header.find('('), close = header.rfind(')');
    return open != std::string_view::npos && close != std::string_view::npos && close > open &&
           uses_name(header.substr(open + 1, close - open - 1), base, false, true);
  }
  const std::size_t ext = header.find(" extends ");
  if (ext == std::string_view::npos) return false;
  const auto parent = text::trim(header.substr(ext + 9));
  return parent.starts_with(base) && (parent.size() == base.size() || !word_char(parent[base.size()]));
}

// Whether the class line k of `lines` stands in derives from `base`.
bool in_subclass_of(const std::vector<std::string_view>& lines, std::size_t k, std::string_view base, bool python) {
  std::size_t indent = indentation(lines[k]);
  for (std::size_t n = k; n-- > 0 && indent > 0;) {
    const auto t = text::trim(lines[n]);
    if (t.empty() || indentation(lines[n]) >= indent) continue;
    if (text::after_words(t, {"export ", "default ", "abstract "}).starts_with("class ")) return derives_from(t, base, python);
    indent = indentation(lines[n]);
  }
  return false;
}

// Where, from `from` on, a line calls the constructor of the class it
// stands in's base ("super().__init__(", "super("): the called name's start
// and length; npos when nowhere.
std::pair<std::size_t, std::size_t> super_init_use(std::string_view line, bool python, std::size_t from) {
  const std::string_view word = python ? "super().__init__" : "super";
  for (std::size_t at = line.find(word, from); at != std::string_view::npos; at = line.find(word, at + 1)) {
    if (at > 0 && word_char(line[at - 1])) continue;
    if (!python && (at + 5 >= line.size() || line[at + 5] != '(')) continue;
    return python ? std::pair{at + 8, std::size_t{8}} : std::pair{at, std::size_t{5}};
  }
  return {std::string_view::npos, 0};
}

// Whether two signatures take the same parameters, told apart only by
// their types or defaults.
bool same_parameters(const Signature& a, const Signature& b) {
  return std::ranges::equal(a.params, b.params, [](const Param& x, const Param& y) {
    return x.name == y.name && x.optional == y.optional && x.variadic == y.variadic &&
           x.keyword_only == y.keyword_only && x.keywords == y.keywords;
  });
}

// The keys a script function's first parameter takes apart ("{ query,
// onSelect = noop }"), none when it takes no object apart.
std::set<std::string, std::less<>> destructured_keys(std::string_view params) {
  std::set<std::string, std::less<>> keys;
  params = text::trim(params);
  if (!params.starts_with('{')) return keys;
  int depth = 0;
  bool expect_key = true;
  for (std::size_t k = 0; k < params.size(); ++k) {
    const char c = params[k];
    if (c == '{' || c == '[' || c == '(') {
      ++depth;
      expect_key = depth == 1;
    } else if (c == '}' || c == ']' || c == ')') {
      if (--depth == 0) break;
    } else if (depth == 1 && c == ',') {
      expect_key = true;
    } else if (depth == 1 && expect_key && word_char(c)) {
      std::size_t end = k;
      while (end < params.size() && word_char(params[end])) ++end;
      keys.emplace(params.substr(k, end - k));
      expect_key = false;
      k = end - 1;
    } else if (depth == 1 && c != ' ' && c != '\n' && c != '.') {
      expect_key = false;
    }
  }
  return keys;
}

// Whether the JSX element that begins at `at` of `text` ("<Card ...>")
// sets an attribute named as one of `keys`.
bool sets_attribute(std::string_view text, std::size_t at, const std::set<std::string, std::less<>>& keys) {
  int braces = 0;
  for (std::size_t k = at + 1; k < text.size(); ++k) {
    const char c = text[k];
    if (c == '{') ++braces;
    else if (c == '}') --braces;
    else if (c == '>' && braces == 0) return false;
    else if (braces == 0 && word_char(c) && !word_char(text[k - 1])) {
      std::size_t end = k;
      while (end < text.size() && word_char(text[end])) ++end;
      if (end < text.size() && text[end] == '=' && keys.contains(text.substr(k, end - k))) return true;
      k = end - 1;
    }
  }
  return false;
}

std::size_t misfit_call(UnitCheck& ctx, std::size_t side, std::string_view called, bool member, bool constructor,
                        const Signature& own, const Signature& merged) {
  const auto& lines = ctx.v[side]->lines;
  // A component's props renamed or dropped: an element still setting one
  // is written for the props it knew.
  std::set<std::string, std::less<>> dropped_props;
  if (!ctx.python) {
    const auto now = destructured_keys(merged.text);
    for (const std::string& key : destructured_keys(own.text))
      if (!now.contains(key)) dropped_props.insert(key);
  }
  // A call written against parameters of other types no longer compiles,
  // or does what the new types say only by chance, in the languages that
  // type them (a value of the old type passed on, a literal of it).
  const bool typed = ctx.language == Language::TypeScript || ctx.language == Language::Go ||
                     ctx.language == Language::Rust;
  const bool retyped = typed && same_parameters(own, merged);
  const auto misfits = [&](const Call& call) {
    return retyped || call.spread ||
           (fits(own, call) && (!fits(merged, call) || moves_arguments(own, merged, call) ||
                                leaves_changed_default(own, merged, call)));
  };
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (!ctx.inserted_by(side)[k] || !ctx.merged_lines.contains(text::trim(lines[k]))) continue;
    // A call may run over the lines after it.
    std::string call_text(lines[k]);
    for (std::size_t n = k + 1; n < lines.size() && n < k + 30; ++n) call_text += fmt::format("\n{}", lines[n]);
    for (std::size_t at = name_use(lines[k], called, member, ctx.python); at != std::string_view::npos;
         at = name_use(lines[k], called, member, ctx.python, at + 1)) {
      if (at > 0 && lines[k][at - 1] == '<' && !dropped_props.empty() && sets_attribute(call_text, at, dropped_props))
        return k;
      auto call = call_at(call_text, at, called.size(), ctx.language);
      if (call && constructor) call->receiver = true;
      if (call && misfits(*call)) return k;
    }
    // A subclass's constructor calls its base's through super.
    if (!constructor || !in_subclass_of(lines, k, called, ctx.python)) continue;
    for (auto [at, size] = super_init_use(lines[k], ctx.python, 0); at != std::string_view::npos;
         std::tie(at, size) = super_init_use(lines[k], ctx.python, at + 1)) {
      auto call = call_at(call_text, at, size, ctx.language);
      if (call) call->receiver = true;
      if (call && misfits(*call)) return k;
    }
  }
  return std::string::npos;
}

// A function whose parameters the merged file has otherwise than one
// side's version, called by that side's new code the way its own version
// takes and the merged one does not (a parameter added without a
// default, one dropped, swapped or renamed under a keyword argument, or
// a default changed that the call leaves out).
void check_calls(UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto& v = ctx.v;
  const Language language = ctx.language;
  const bool python = ctx.python;
  for (const Unit& now : v[kMerged]->units) {
    if (!problems.empty()) break;
    // Each side's unit has the merged one's lines, hence its signature.
    if (now.name.size() < 2 || now.assignment || now.container || ctx.unchanged_in_merged(now)) continue;
    std::optional<std::optional<Signature>> merged_sig;
    for (std::size_t side : {kLeft, kRight}) {
      const auto it = v[side]->by_key.find(now.key);
      if (it == v[side]->by_key.end() || it->second.size() != 1) continue;
      const Unit& had = v[side]->units[it->second.front()];
      if (std::ranges::equal(unit_span(*v[side], had), unit_span(*v[kMerged], now))) continue;
      if (!merged_sig) merged_sig = signature_of(*v[kMerged], now, language);
      if (!*merged_sig) break;
      const auto side_sig = signature_of(*v[side], had, language);
      if (!side_sig || side_sig->text == (*merged_sig)->text) continue;
      // A class is called by its name to run its constructor.
      std::string called = now.name;
      bool member = now.member;
      const bool constructor = (python && now.name == "__init__") ||
                               (!python && language != Language::Go && language != Language::Rust && now.name == "constructor");
      if (constructor) {
        const std::size_t nl = now.key.find('\n');
        if (!now.key.starts_with("class ") || nl == std::string::npos) continue;
        called = now.key.substr(6, nl - 6);
        member = false;
      }
      if (const std::size_t k = misfit_call(ctx, side, called, member, constructor, *side_sig, **merged_sig);
          k != std::string::npos) {
        problems.push_back(fmt::format("the {} side's new code calls the {} as its own version takes it ({} line "
                                       "{}: ({})), but the merged file's has the parameters ({}); merge it by hand",
                                       kSideNames[side], now.shown(), kSideNames[side], k + 1, side_sig->text,
                                       (*merged_sig)->text));
      }
    }
  }
}

// What a return statement's expression gives, by its form alone: "N
// values" for a Python tuple, "an array" or "an object" for a script's
// literal of one, else "value"; "?" when it does not end on the text given.
std::string returned_shape(std::string_view expr, bool python) {
  expr = text::trim(expr);
  // The top-level commas, where the first bracket closes, the depth at the
  // end; strings passed over, a comment ends it.
  std::size_t commas = 0, first_close = std::string_view::npos, end = expr.size();
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i < expr.size(); ++i) {
    const char c = expr[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if ((python && c == '#') || (!python && expr.substr(i).starts_with("//"))) {
      end = i;
      break;
    }
    if (c == '"' || c == '\'' || c == '`') quote = c;
    if (c == '(' || c == '[' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '}') && --depth == 0 && first_close == std::string_view::npos) first_close = i;
    if (c == ',' && depth == 0) ++commas;
  }
  if (depth != 0 || quote) return "?";
  expr = text::trim(expr.substr(0, end));
  if (!python && expr.ends_with(';')) expr = text::trim(expr.substr(0, expr.size() - 1));
  if (expr.empty()) return "value";
  const bool enclosed = first_close == expr.size() - 1;
  if (python && commas > 0) return fmt::format("{} values", commas + (expr.ends_with(',') ? 0 : 1));
  if (python && enclosed && expr.front() == '(') {
    const std::string inner = returned_shape(expr.substr(1, expr.size() - 2), python);
    if (inner.ends_with(" values")) return inner;
  }
  // A script's array may be a list of any length: only a value turned into
  // an array or an object is told.
  if (!python && enclosed && expr.front() == '[') return "an array";
  if (!python && enclosed && expr.front() == '{') return "an object";
  return "value";
}

// The shapes of what a Python or script function returns, as its own
// return statements (not those of functions nested in it) give it: empty
// when they all give a plain value, as most do.
std::string return_shapes(const Version& ver, const Unit& u, bool python) {
  std::set<std::string> shapes;
  std::size_t nested = std::string_view::npos;  // the indentation of a function nested in it
  for (std::size_t k = u.header; k < u.last && k < ver.lines.size(); ++k) {
    const auto line = ver.lines[k];
    const auto t = text::trim(line);
    if (t.empty()) continue;
    if (nested != std::string_view::npos && indentation(line) > nested) continue;
    if (nested != std::string_view::npos && !python && indentation(line) == nested && t.starts_with('}')) continue;
    nested = std::string_view::npos;
    const bool opens = python ? t.starts_with("def ") || t.starts_with("async def ") || t.starts_with("class ")
                              : t.ends_with('{') && (t.find("function") != std::string_view::npos ||
                                                     t.find("=>") != std::string_view::npos);
    if (opens) {
      nested = indentation(line);
      continue;
    }
    if (!t.starts_with("return ") && !t.starts_with("return(") && !t.starts_with("return[")) continue;
    // A statement over several lines is read to where its brackets close.
    std::string expr(t.substr(6));
    for (std::size_t more = k + 1; returned_shape(expr, python) == "?" && more < u.last && more < k + 30; ++more)
      expr += fmt::format(" {}", text::trim(ver.lines[more]));
    shapes.insert(returned_shape(expr, python));
  }
  shapes.erase("value");
  return shapes.empty() ? std::string() : fmt::format("returns {} ", fmt::join(shapes, " or "));
}

// What, besides its parameters, decides how code calls a function: its
// decorators (a Python "@property" is read, not called; a context manager
// is entered), the words before its name ("async", a getter's "get") and
// in Python and scripts the shape of what it returns (a pair, not a
// value), as a version writes them.
std::string calling_form(const Version& ver, const Unit& u, Language language) {
  std::string form;
  // Decorators that keep a function called as before.
  static constexpr std::string_view kTransparent[] = {"cache", "lru_cache", "functools.cache", "functools.lru_cache",
                                                      "override", "typing.override", "deprecated", "wraps",
                                                      "functools.wraps"};
  for (std::size_t k = u.first; k < u.header; ++k) {
    const auto t = text::trim(ver.lines[k - 1]);
    if (!t.starts_with('@')) continue;
    const auto name = t.substr(1, t.find('(') == std::string_view::npos ? std::string_view::npos : t.find('(') - 1);
    if (std::ranges::find(kTransparent, text::trim(name)) == std::end(kTransparent))
      form += fmt::format("{} ", collapse_spaces(t));
  }
  const auto header = text::trim(ver.lines[u.header - 1]);
  std::size_t at = header.find(u.name);
  while (at != std::string_view::npos && at > 0 && word_char(header[at - 1])) at = header.find(u.name, at + 1);
  // "const load = async (path) =>": the words after the name's "=".
  const auto words = at == std::string_view::npos ? header : header.substr(0, at);
  const auto after = at == std::string_view::npos ? std::string_view() : text::trim_start(header.substr(at + u.name.size()));
  for (const std::string_view word : {"async", "get", "set", "static", "readonly"}) {
    for (const auto part : {words, after.starts_with('=') ? after : std::string_view()}) {
      for (std::size_t w = part.find(word); w != std::string_view::npos; w = part.find(word, w + 1)) {
        const std::size_t end = w + word.size();
        if ((w == 0 || !word_char(part[w - 1])) && end < part.size() && part[end] == ' ') form += fmt::format("{} ", word);
      }
    }
  }
  // A generator is iterated, not called for its result.
  if (header.find("function*") != std::string_view::npos) form += "generator ";
  // The type parameters and their constraints decide which calls compile.
  if (after.starts_with('<')) {
    const auto rest = skip_balanced(after, '<', '>');
    form += fmt::format("generic {} ", collapse_spaces(after.substr(0, after.size() - rest.size())));
  }
  const bool python_def = header.starts_with("def ") || header.starts_with("async def ");
  for (std::size_t k = u.header; python_def && k < u.last && k < ver.lines.size(); ++k) {
    const auto t = text::trim(ver.lines[k]);
    const std::size_t y = t.find("yield");
    const std::size_t end = y + 5;
    if (y != std::string_view::npos && (y == 0 || !word_char(t[y - 1])) && (end == t.size() || !word_char(t[end]))) {
      form += "generator ";
      break;
    }
  }
  if (python_def || is_script(language)) form += return_shapes(ver, u, python_def);
  return form;
}

// Whether the text after a name assigns to it: "= 2", "+= 1", "??=", "++";
// not a comparison ("==", "<=", "!=").
bool assigns_here(std::string_view rest) {
  rest = text::trim_start(rest);
  if (rest.starts_with("++") || rest.starts_with("--")) return true;
  std::size_t n = 0;
  while (n < rest.size() && n < 3 && std::string_view("+-*/%&|^<>?").find(rest[n]) != std::string_view::npos) ++n;
  const auto sign = rest.substr(n);
  if (n == 1 && (rest[0] == '<' || rest[0] == '>')) return false;
  return sign.starts_with('=') && !sign.starts_with("==") && !sign.starts_with("=>");
}

// A unit's key without what its calling form changes: "async_function
// load" is "function load", a class's "get total" is its "total".
std::string formless_key(std::string_view key) {
  if (key.starts_with("async_")) key.remove_prefix(6);
  const std::size_t nl = key.rfind('\n');
  if (nl == std::string_view::npos) return std::string(key);
  auto member = key.substr(nl + 1);
  member = text::after_words(member, {"static "});
  member = text::after_words(member, {"get ", "set "});
  return fmt::format("{}\n{}", key.substr(0, nl), member);
}

// A function whose calling form the merged file has otherwise than one
// side's version (made async, turned into a property or a getter, giving a
// pair for a value), used by
// that side's new code: written for its own version, the use may no longer
// work, and whether it does only a person can tell.
void check_calling_forms(UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto& v = ctx.v;
  const auto callable = [](const Unit& u) { return u.name.size() >= 2 && !u.assignment && !u.container && u.header > 0; };
  // The form is read from the unit's own lines alone: a unit both files
  // hold alike has it alike (most of a long file's).
  const auto alike = [&](std::size_t side, const Unit& had, const Unit& now) {
    return had.name == now.name && had.header - had.first == now.header - now.first &&
           std::ranges::equal(unit_span(*v[side], had), unit_span(*v[kMerged], now));
  };
  // Each side's callable units by their key without the form: the first
  // one and how many. Made the first time a unit is not held alike under
  // its own key; most keys are their own formless key and are not copied.
  struct Forms {
    std::deque<std::string> made;
    std::unordered_map<std::string_view, std::pair<const Unit*, std::size_t>> units;
  };
  std::array<std::optional<Forms>, 2> by_form;
  const auto forms_of = [&](std::size_t side) -> const auto& {
    auto& forms = by_form[side - kLeft];
    if (!forms) {
      forms.emplace();
      forms->units.reserve(v[side]->units.size());
      for (const Unit& u : v[side]->units) {
        if (!callable(u)) continue;
        std::string_view key = u.key;
        if (key.starts_with("async_") || key.find('\n') != std::string_view::npos)
          key = forms->made.emplace_back(formless_key(key));
        ++forms->units.try_emplace(key, &u, 0).first->second.second;
      }
    }
    return forms->units;
  };
  for (const Unit& now : v[kMerged]->units) {
    if (!problems.empty()) return;
    // Held alike under its own key by both sides.
    if (!callable(now) || ctx.unchanged_in_merged(now)) continue;
    std::optional<std::string> key;
    for (std::size_t side : {kLeft, kRight}) {
      // The one unit of this very key, callable and held alike: the unit
      // its form is compared with, if any, is this one.
      if (const auto same = v[side]->by_key.find(now.key); same != v[side]->by_key.end() && same->second.size() == 1) {
        const Unit& had = v[side]->units[same->second.front()];
        if (callable(had) && alike(side, had, now)) continue;
      }
      if (!key) key = formless_key(now.key);
      const auto& forms = forms_of(side);
      const auto it = forms.find(*key);
      if (it == forms.end() || it->second.second != 1) continue;
      const Unit& had = *it->second.first;
      if (alike(side, had, now)) continue;
      const std::string form = calling_form(*v[side], had, ctx.language);
      const std::string merged_form = calling_form(*v[kMerged], now, ctx.language);
      if (form == merged_form) continue;
      // A field made read-only is still read as before: only a new
      // assignment to it breaks.
      const auto without_readonly = [](std::string f) {
        for (std::size_t at = f.find("readonly "); at != std::string::npos; at = f.find("readonly ")) f.erase(at, 9);
        return f;
      };
      const bool only_readonly = without_readonly(form) == without_readonly(merged_form);
      const auto& lines = v[side]->lines;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        if (!ctx.inserted_by(side)[k] || !ctx.merged_lines.contains(text::trim(lines[k]))) continue;
        if (k + 1 >= had.first && k + 1 <= had.last) continue;  // the function's own lines
        const std::size_t at = name_use(lines[k], now.name, now.member, ctx.python);
        if (at == std::string_view::npos) continue;
        if (only_readonly && !assigns_here(lines[k].substr(at + now.name.size()))) continue;
        problems.push_back(fmt::format("the {} side's new code uses the {} ({} line {}) as its own version has it "
                                       "(\"{}\"), but the merged file's is \"{}\"; merge it by hand",
                                       kSideNames[side], now.shown(), kSideNames[side], k + 1,
                                       text::trim(std::string_view(form)), text::trim(std::string_view(merged_form))));
        return;
      }
    }
  }
}

// The abstract members of a class unit: those with "abstract" before
// their name, or an "@abstractmethod" above them.
std::set<std::string, std::less<>> abstract_members(const Version& ver, const Unit& u) {
  std::set<std::string, std::less<>> names;
  bool decorated = false;
  for (std::size_t k = u.header; k < u.last && k < ver.lines.size(); ++k) {
    const auto t = text::trim(ver.lines[k]);
    if (t == "@abstractmethod" || t == "@abc.abstractmethod") {
      decorated = true;
      continue;
    }
    if (t.starts_with('@')) continue;
    auto member = text::after_words(t, {"public ", "protected ", "private "});
    if (member.starts_with("abstract ")) {
      member = text::after_words(member, {"abstract ", "readonly ", "async "});
      if (!member.starts_with("class ")) names.emplace(analyzer_detail::ident_prefix(member, "_$"));
    } else if (decorated) {
      member = text::after_words(member, {"async ", "def "});
      names.emplace(analyzer_detail::ident_prefix(member, "_"));
    }
    decorated = false;
  }
  names.erase("");
  return names;
}

// A class the merged file gives abstract members one side's version does
// not have as such, while that side's new code derives a class from it:
// the new class was written without them and cannot be made, or does not
// compile.
void check_abstract_members(UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto& v = ctx.v;
  for (const Unit& now : v[kMerged]->units) {
    if (!problems.empty()) return;
    // Each side's class has the merged one's lines, hence its members.
    if (!now.container || !now.key.starts_with("class ") || now.key.find('\n') != std::string::npos ||
        ctx.unchanged_in_merged(now))
      continue;
    const auto merged = abstract_members(*v[kMerged], now);
    if (merged.empty()) continue;
    const std::string_view cls = std::string_view(now.key).substr(6);
    for (std::size_t side : {kLeft, kRight}) {
      std::set<std::string, std::less<>> own;
      if (const auto it = v[side]->by_key.find(now.key); it != v[side]->by_key.end() && it->second.size() == 1)
        own = abstract_members(*v[side], v[side]->units[it->second.front()]);
      const auto added = std::ranges::find_if(merged, [&](const std::string& m) { return !own.contains(m); });
      if (added == merged.end()) continue;
      const auto& lines = v[side]->lines;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        if (!ctx.inserted_by(side)[k] || !ctx.merged_lines.contains(text::trim(lines[k]))) continue;
        if (!derives_from(lines[k], cls, ctx.python)) continue;
        if (text::after_words(text::trim(lines[k]), {"export ", "default "}).starts_with("abstract ")) continue;
        problems.push_back(fmt::format("the {} side's new class ({} line {}) derives from {} without its member '{}', "
                                       "which the merged file makes abstract; merge it by hand",
                                       kSideNames[side], kSideNames[side], k + 1, cls, *added));
        return;
      }
    }
  }
}

// The text of a Python class's "__init_subclass__", empty when it has none.
std::string subclass_hook(const Version& ver, std::string_view cls_key) {
  std::string out;
  for (const Unit& u : ver.units) {
    if (u.name != "__init_subclass__" || !u.key.starts_with(cls_key) || u.key.size() <= cls_key.size() ||
        u.key[cls_key.size()] != '\n')
      continue;
    for (std::size_t k = u.header; k <= u.last && k <= ver.lines.size(); ++k) out += collapse_spaces(ver.lines[k - 1]) + '\n';
  }
  return out;
}

// A class whose "__init_subclass__" the merged file has otherwise than one
// side's version (added, or its keywords changed), while that side's new
// code derives a class from it: each class statement calls the hook, with
// the keywords the new class was written for.
void check_subclass_hooks(UnitCheck& ctx, std::vector<std::string>& problems) {
  if (!ctx.python) return;
  const auto& v = ctx.v;
  for (const Unit& now : v[kMerged]->units) {
    if (!problems.empty()) return;
    if (!now.container || !now.key.starts_with("class ") || now.key.find('\n') != std::string::npos) continue;
    const std::string merged = subclass_hook(*v[kMerged], now.key);
    const std::string_view cls = std::string_view(now.key).substr(6);
    for (std::size_t side : {kLeft, kRight}) {
      if (subclass_hook(*v[side], now.key) == merged) continue;
      const auto& lines = v[side]->lines;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        if (!ctx.inserted_by(side)[k] || !ctx.merged_lines.contains(text::trim(lines[k]))) continue;
        if (!derives_from(lines[k], cls, true)) continue;
        problems.push_back(fmt::format("the {} side's new class ({} line {}) derives from {}, whose __init_subclass__ "
                                       "the merged file has otherwise; merge it by hand",
                                       kSideNames[side], kSideNames[side], k + 1, cls));
        return;
      }
    }
  }
}

// Whether a Python class header derives from NamedTuple.
bool named_tuple_header(std::string_view line) {
  const auto t = text::trim(line);
  return t.starts_with("class ") && (uses_name(t, "NamedTuple", false, true) || t.find("typing.NamedTuple") != std::string_view::npos);
}

// The names a line of new code unpacks a value into ("host, port = ep",
// "for host, port in eps:"): their count, 0 when it unpacks none, or the
// value is a tuple written out there, or a star takes the rest.
std::size_t unpacked_names(std::string_view line) {
  auto t = text::trim(line);
  std::string_view targets, value;
  if (t.starts_with("for ")) {
    const std::size_t in = t.find(" in ");
    if (in == std::string_view::npos) return 0;
    targets = t.substr(4, in - 4);
  } else {
    const std::size_t eq = assignment_sign(t, 0);
    if (eq == std::string_view::npos || eq == 0 || std::string_view("+-*/%&|^:").find(t[eq - 1]) != std::string_view::npos)
      return 0;
    targets = t.substr(0, eq);
    value = t.substr(eq + 1);
  }
  targets = text::trim(targets);
  if (targets.starts_with('(') && targets.ends_with(')')) targets = targets.substr(1, targets.size() - 2);
  if (targets.find(',') == std::string_view::npos || !target_list(targets) ||
      targets.find_first_of("*[]{}.:") != std::string_view::npos)
    return 0;
  // "a, b = b, a" takes apart no named tuple.
  if (value.find(',') != std::string_view::npos) return 0;
  std::size_t names = 1;
  for (const char c : text::trim_end(targets.substr(0, targets.find_last_not_of(", ") + 1)))
    names += c == ',' ? 1 : 0;
  return names;
}

std::map<std::string, Signature> dataclass_inits(const Version& ver);

// A named tuple whose fields the merged file counts otherwise than one
// side's version, while that side's new code unpacks a value into exactly
// its own count of names: written for the tuple it knew, the unpacking no
// longer fits (whether the value is one is for a person to see).
void check_tuple_unpacking(UnitCheck& ctx, const std::map<std::string, Signature>& merged, std::vector<std::string>& problems) {
  for (std::size_t side : {kLeft, kRight}) {
    for (const auto& [cls, own] : dataclass_inits(*ctx.v[side])) {
      const auto m = merged.find(cls);
      if (m == merged.end() || m->second.params.size() == own.params.size() || own.params.size() < 2) continue;
      const auto& header = ctx.v[side]->by_key.find("class " + cls);
      if (header == ctx.v[side]->by_key.end() ||
          !named_tuple_header(ctx.v[side]->lines[ctx.v[side]->units[header->second.front()].header - 1]))
        continue;
      const auto& lines = ctx.v[side]->lines;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        if (!ctx.inserted_by(side)[k] || !ctx.merged_lines.contains(text::trim(lines[k]))) continue;
        if (unpacked_names(lines[k]) != own.params.size()) continue;
        problems.push_back(fmt::format("the {} side's new code ({} line {}) unpacks {} names, as many as its named tuple {} "
                                       "has fields, but the merged file's has {}; merge it by hand",
                                       kSideNames[side], kSideNames[side], k + 1, own.params.size(), cls,
                                       m->second.params.size()));
        return;
      }
    }
  }
}

// The constructor a Python "@dataclass" gives each class of a version that
// does not write its own: the annotated fields in order, those with a
// value optional (all keyword-only under "kw_only=True").
std::map<std::string, Signature> dataclass_inits(const Version& ver) {
  std::map<std::string, Signature> out;
  std::set<std::string> own_init;
  for (const Unit& u : ver.units) {
    if (!u.container || !u.key.starts_with("class ") || u.key.find('\n') != std::string::npos) continue;
    for (std::size_t k = u.first; k < u.header; ++k) {
      const auto t = text::trim(ver.lines[k - 1]);
      if (!t.starts_with("@dataclass") && !t.starts_with("@dataclasses.dataclass")) continue;
      Signature& sig = out[u.key.substr(6)];
      sig.text = t.find("kw_only=True") != std::string_view::npos ? "*" : "";
    }
    // A named tuple is built from its fields in order the same way.
    if (u.header > 0 && named_tuple_header(ver.lines[u.header - 1])) out.try_emplace(u.key.substr(6));
  }
  if (out.empty()) return out;
  // The units list a class's members before the class: the fields are
  // read once every dataclass is known.
  for (const Unit& u : ver.units) {
    const std::size_t nl = u.key.find('\n');
    if (!u.member || nl == std::string::npos || !u.key.starts_with("class ") || u.header == 0) continue;
    const std::string cls = u.key.substr(6, nl - 6);
    if (u.name == "__init__") own_init.insert(cls);
    const auto it = out.find(cls);
    const auto t = text::trim(ver.lines[u.header - 1]);
    const auto rest = text::trim_start(t.substr(std::min(t.size(), u.name.size())));
    if (it == out.end() || !t.starts_with(u.name) || !rest.starts_with(':') || rest.find("ClassVar") != std::string_view::npos)
      continue;
    Param p;
    p.name = u.name;
    p.optional = rest.find('=') != std::string_view::npos;
    p.keyword_only = it->second.text.starts_with('*');
    it->second.params.push_back(std::move(p));
  }
  for (const std::string& cls : own_init) out.erase(cls);
  for (auto& [cls, sig] : out) {
    std::vector<std::string> shown;
    for (const Param& p : sig.params) shown.push_back(p.optional ? p.name + "=..." : p.name);
    sig.text = fmt::format("{}{}", sig.text.empty() ? "" : "*, ", fmt::join(shown, ", "));
  }
  return out;
}

// A dataclass whose fields the merged file has otherwise than one side's
// version, built by that side's new code the way its own fields take and
// the merged ones do not (a field put before others, one without a value).
void check_dataclass_calls(UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto merged = dataclass_inits(*ctx.v[kMerged]);
  if (merged.empty()) return;
  for (std::size_t side : {kLeft, kRight}) {
    for (const auto& [cls, own] : dataclass_inits(*ctx.v[side])) {
      const auto m = merged.find(cls);
      if (m == merged.end() || m->second.text == own.text) continue;
      if (const std::size_t k = misfit_call(ctx, side, cls, false, false, own, m->second); k != std::string::npos) {
        problems.push_back(fmt::format("the {} side's new code builds the dataclass {} for its own fields ({} line {}: "
                                       "({})), but the merged file's has the fields ({}); merge it by hand",
                                       kSideNames[side], cls, kSideNames[side], k + 1, own.text, m->second.text));
        return;
      }
    }
  }
  check_tuple_unpacking(ctx, merged, problems);
}

// Whether a decorator line makes its class build a constructor from its
// annotated fields in order: a dataclass, an attrs class.
bool field_class_decorator(std::string_view t) {
  const std::string_view name = t.substr(0, std::min(t.find('('), t.size()));
  static constexpr std::string_view kNames[] = {"@dataclass", "@dataclasses.dataclass", "@define", "@frozen",
                                                "@mutable", "@attr.s", "@attr.attrs", "@attr.define",
                                                "@attr.frozen", "@attr.mutable", "@attrs.define", "@attrs.frozen",
                                                "@attrs.mutable", "@attr.dataclass"};
  return std::ranges::find(kNames, name) != std::end(kNames);
}

// For each dataclass-like class of a version (fields not all keyword-only),
// the first field without a default that follows one with a default, as
// "after = field"; empty where the order is sound. Python refuses to build
// such a class.
std::map<std::string, std::string> misordered_fields(const Version& ver) {
  std::map<std::string, std::string> out;
  std::map<std::string, std::string> optional_seen;  // class -> last field with a default
  std::set<std::string> classes;
  for (const Unit& u : ver.units) {
    if (!u.container || !u.key.starts_with("class ") || u.key.find('\n') != std::string::npos) continue;
    for (std::size_t k = u.first; k < u.header; ++k) {
      const auto t = text::trim(ver.lines[k - 1]);
      if (field_class_decorator(t) && t.find("kw_only=True") == std::string_view::npos) {
        classes.insert(u.key.substr(6));
        out[u.key.substr(6)];
      }
    }
  }
  if (classes.empty()) return out;
  for (const Unit& u : ver.units) {
    const std::size_t nl = u.key.find('\n');
    if (!u.member || nl == std::string::npos || !u.key.starts_with("class ") || u.header == 0) continue;
    const std::string cls = u.key.substr(6, nl - 6);
    if (!classes.contains(cls) || !out[cls].empty()) continue;
    const auto t = text::trim(ver.lines[u.header - 1]);
    const auto rest = text::trim_start(t.substr(std::min(t.size(), u.name.size())));
    if (!t.starts_with(u.name) || !rest.starts_with(':') || rest.find("ClassVar") != std::string_view::npos ||
        rest.find("KW_ONLY") != std::string_view::npos || rest.find("kw_only=True") != std::string_view::npos)
      continue;
    const std::size_t eq = rest.find('=');
    const auto value = eq == std::string_view::npos ? std::string_view{} : text::trim(rest.substr(eq + 1));
    // "field()" or "attr.ib()" without a default leaves the field required.
    const bool call_of_field = value.starts_with("field(") || value.starts_with("dataclasses.field(") ||
                               value.starts_with("attr.ib(") || value.starts_with("attrs.field(") ||
                               value.starts_with("attr.field(");
    const bool optional = eq != std::string_view::npos &&
                          (!call_of_field || value.find("default") != std::string_view::npos ||
                           value.find("factory") != std::string_view::npos);
    if (optional) {
      optional_seen[cls] = u.name;
    } else if (const auto it = optional_seen.find(cls); it != optional_seen.end()) {
      out[cls] = fmt::format("{} after {}", u.name, it->second);
    }
  }
  return out;
}

// A dataclass or attrs class whose merged fields put one without a default
// after one with a default, which no version did: each side's fields were
// sound, the merge's class cannot be built.
void check_field_order(UnitCheck& ctx, std::vector<std::string>& problems) {
  for (const auto& [cls, fault] : misordered_fields(*ctx.v[kMerged])) {
    if (fault.empty()) continue;
    bool new_fault = true;
    for (std::size_t side : {kBase, kLeft, kRight}) {
      const auto own = misordered_fields(*ctx.v[side]);
      if (const auto it = own.find(cls); it != own.end() && !it->second.empty()) new_fault = false;
    }
    if (!new_fault) continue;
    problems.push_back(fmt::format("the merged class {} has the field {} (one without a default after one with a "
                                   "default), which no side has: the class cannot be built; merge it by hand",
                                   cls, fault));
    return;
  }
}

// The parent of each built-in exception class Python defines (and of a few
// of the standard library's), or of one a text defines with one base.
using ExceptionParents = std::map<std::string, std::string, std::less<>>;
const ExceptionParents& builtin_exception_parents() {
  static const ExceptionParents parents = [] {
    ExceptionParents p;
    const auto under = [&](std::string_view parent, std::initializer_list<std::string_view> children) {
      for (std::string_view c : children) p.emplace(std::string(c), std::string(parent));
    };
    under("BaseException", {"SystemExit", "KeyboardInterrupt", "GeneratorExit", "Exception", "BaseExceptionGroup"});
    under("Exception", {"ArithmeticError", "AssertionError", "AttributeError", "BufferError", "EOFError",
                        "ImportError", "LookupError", "MemoryError", "NameError", "OSError", "ReferenceError",
                        "RuntimeError", "StopAsyncIteration", "StopIteration", "SyntaxError", "SystemError",
                        "TypeError", "ValueError", "Warning", "subprocess.SubprocessError"});
    under("ArithmeticError", {"FloatingPointError", "OverflowError", "ZeroDivisionError"});
    under("ImportError", {"ModuleNotFoundError"});
    under("LookupError", {"IndexError", "KeyError"});
    under("NameError", {"UnboundLocalError"});
    under("OSError", {"BlockingIOError", "ChildProcessError", "ConnectionError", "FileExistsError",
                      "FileNotFoundError", "InterruptedError", "IsADirectoryError", "NotADirectoryError",
                      "PermissionError", "ProcessLookupError", "TimeoutError", "IOError", "EnvironmentError"});
    under("ConnectionError",
          {"BrokenPipeError", "ConnectionAbortedError", "ConnectionRefusedError", "ConnectionResetError"});
    under("RuntimeError", {"NotImplementedError", "RecursionError"});
    under("SyntaxError", {"IndentationError"});
    under("IndentationError", {"TabError"});
    under("ValueError", {"UnicodeError", "json.JSONDecodeError"});
    under("UnicodeError", {"UnicodeDecodeError", "UnicodeEncodeError", "UnicodeTranslateError"});
    under("subprocess.SubprocessError", {"subprocess.CalledProcessError", "subprocess.TimeoutExpired"});
    return p;
  }();
  return parents;
}

// The chain from an exception class up to BaseException, absent when some
// class on it is unknown (another module's, one with several bases).
std::optional<std::vector<std::string>> exception_chain(std::string name, const ExceptionParents& own) {
  // Aliases of one class.
  if (name == "IOError" || name == "EnvironmentError" || name == "socket.error") name = "OSError";
  if (name == "asyncio.TimeoutError" || name == "socket.timeout") name = "TimeoutError";
  std::vector<std::string> chain;
  const ExceptionParents& builtin = builtin_exception_parents();
  while (name != "BaseException") {
    if (chain.size() > 32 || std::ranges::find(chain, name) != chain.end()) return std::nullopt;
    chain.push_back(name);
    if (const auto it = builtin.find(name); it != builtin.end()) {
      name = it->second;
    } else if (const auto mine = own.find(name); mine != own.end()) {
      name = mine->second;
    } else {
      return std::nullopt;
    }
  }
  chain.push_back(name);
  return chain;
}

// The classes an "except" header names ("except (A, B) as e:"), absent for
// a bare "except:" (which catches everything).
std::optional<std::vector<std::string>> caught_classes(std::string_view header) {
  auto t = text::trim(header.substr(6));
  if (t.starts_with('*')) t = text::trim(t.substr(1));
  if (const std::size_t as = t.find(" as "); as != std::string_view::npos) t = t.substr(0, as);
  if (t.ends_with(':')) t.remove_suffix(1);
  t = text::trim(t);
  if (t.starts_with('(') && t.ends_with(')')) t = t.substr(1, t.size() - 2);
  std::vector<std::string> out;
  while (!t.empty()) {
    const std::size_t comma = std::min(t.find(','), t.size());
    if (const auto name = text::trim(t.substr(0, comma)); !name.empty()) out.emplace_back(name);
    t = t.substr(std::min(comma + 1, t.size()));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool except_header(std::string_view t) {
  return t.starts_with("except") && (t.size() == 6 || t[6] == ' ' || t[6] == ':' || t[6] == '(' || t[6] == '*');
}

// Two "except" clauses one error can reach both: one's class is the
// other's or a subclass of it, or either is not known well enough to tell.
bool overlapping_handlers(std::string_view a, std::string_view b, const ExceptionParents& own) {
  const auto ca = caught_classes(a);
  const auto cb = caught_classes(b);
  if (!ca || !cb) return true;
  for (const auto& x : *ca) {
    const auto chain_x = exception_chain(x, own);
    for (const auto& y : *cb) {
      const auto chain_y = exception_chain(y, own);
      if (!chain_x || !chain_y) return true;
      if (std::ranges::find(*chain_x, y) != chain_x->end() || std::ranges::find(*chain_y, x) != chain_y->end())
        return true;
    }
  }
  return false;
}

// The trimmed lines each side's diff inserts that pass `keep`.
template <class Keep>
std::array<std::unordered_set<std::string_view>, 3> new_lines_of(UnitCheck& ctx, Keep&& keep) {
  std::array<std::unordered_set<std::string_view>, 3> added;
  for (std::size_t side : {kLeft, kRight}) {
    const auto& lines = ctx.v[side]->lines;
    for (std::size_t k = 0; k < lines.size(); ++k)
      if (ctx.inserted_by(side)[k] && keep(text::trim(lines[k]))) added[side].insert(text::trim(lines[k]));
  }
  return added;
}

// Handlers of one try that each side added: the first that matches
// catches, so where one error reaches both their order decides what runs,
// and either order is a guess.
void check_handler_order(UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto added = new_lines_of(ctx, except_header);
  if (added[kLeft].empty() || added[kRight].empty()) return;
  const auto& lines = ctx.v[kMerged]->lines;
  // Classes the merged file defines with one base: "class NotFound(ApiError):".
  ExceptionParents own;
  for (std::string_view l : lines) {
    const auto t = text::trim(l);
    if (!t.starts_with("class ")) continue;
    const std::size_t open = t.find('('), close = t.find(')');
    if (open == std::string_view::npos || close < open || t.substr(open, close - open).find(',') != std::string_view::npos)
      continue;
    own.emplace(std::string(text::trim(t.substr(6, open - 6))), std::string(text::trim(t.substr(open + 1, close - open - 1))));
  }
  // The try each header belongs to: the nearest line above as shallow as it
  // that is no other clause of the same statement.
  std::map<std::size_t, std::vector<std::pair<std::string_view, std::size_t>>> by_try;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto t = text::trim(lines[k]);
    if (!except_header(t)) continue;
    const bool left_only = added[kLeft].contains(t) && !added[kRight].contains(t);
    const bool right_only = added[kRight].contains(t) && !added[kLeft].contains(t);
    if (!left_only && !right_only) continue;
    const std::size_t indent = indentation(lines[k]);
    for (std::size_t j = k; j-- > 0;) {
      const auto above = text::trim(lines[j]);
      if (above.empty() || indentation(lines[j]) > indent || above.starts_with('#')) continue;
      if (indentation(lines[j]) < indent) break;
      if (except_header(above)) continue;
      if (above == "try:") by_try[j].emplace_back(t, left_only ? kLeft : kRight);
      break;
    }
  }
  for (const auto& [at, handlers] : by_try) {
    for (const auto& [a, side_a] : handlers) {
      for (const auto& [b, side_b] : handlers) {
        if (side_a != kLeft || side_b != kRight || !overlapping_handlers(a, b, own)) continue;
        problems.push_back(fmt::format("both sides add a handler to the try at merged line {} ('{}' and '{}'): one "
                                       "error can reach both, and their order decides which runs; merge it by hand",
                                       at + 1, a, b));
        return;
      }
    }
  }
}

bool literal_pattern(std::string_view t) {
  if (t.empty()) return false;
  if (t.front() == '"' || t.front() == '\'') return t.size() > 1 && t.back() == t.front();
  if (t == "None" || t == "True" || t == "False") return true;
  if (t.front() == '-') t.remove_prefix(1);
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

// What one alternative of a match pattern pins: the literal a key of a
// mapping pattern, a keyword of a class pattern, a place of a sequence or
// the subject itself must equal, and a sequence's length.
std::map<std::string, std::string, std::less<>> pinned_values(std::string_view p) {
  std::map<std::string, std::string, std::less<>> out;
  if (const std::size_t as = p.rfind(" as "); as != std::string_view::npos) p = text::trim(p.substr(0, as));
  if (literal_pattern(p)) {
    out.emplace("", p);
  } else if (p.size() > 1 && p.front() == '{' && p.back() == '}') {
    for (const auto item : text::top_level_items(p.substr(1, p.size() - 2), ',')) {
      const std::size_t colon = item.find(':');
      if (colon == std::string_view::npos) continue;
      const auto key = text::trim(item.substr(0, colon)), value = text::trim(item.substr(colon + 1));
      if (literal_pattern(key) && literal_pattern(value)) out.emplace(fmt::format("[{}]", key), value);
    }
  } else if (p.size() > 1 && (p.front() == '[' || p.front() == '(') && (p.back() == ']' || p.back() == ')')) {
    const auto items = text::top_level_items(p.substr(1, p.size() - 2), ',');
    bool starred = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
      starred = starred || items[i].starts_with('*');
      if (!starred && literal_pattern(items[i])) out.emplace(fmt::format("#{}", i), items[i]);
    }
    if (!starred) out.emplace("#len", std::to_string(items.size()));
  } else if (const auto cls = analyzer_detail::ident_prefix(p, "_."); !cls.empty() && p.substr(cls.size()).starts_with('(') &&
                                                                        p.back() == ')') {
    for (const auto item : text::top_level_items(p.substr(cls.size() + 1, p.size() - cls.size() - 2), ',')) {
      const std::size_t eq = item.find('=');
      if (eq == std::string_view::npos) continue;
      const auto value = text::trim(item.substr(eq + 1));
      if (literal_pattern(value)) out.emplace(fmt::format("{}.{}", cls, text::trim(item.substr(0, eq))), value);
    }
  }
  return out;
}

// Whether no subject can match both case patterns ("case {"type": "key"}"
// against "case {"type": "click", "x": x}"): every alternative of one pins
// some place to another literal than every alternative of the other.
bool disjoint_patterns(std::string_view a, std::string_view b) {
  const auto pattern = [](std::string_view header) {
    auto p = text::trim(header.substr(5, header.size() - 6));
    if (const std::size_t guard = p.find(" if "); guard != std::string_view::npos) p = text::trim(p.substr(0, guard));
    return p;
  };
  for (const auto x : text::top_level_items(pattern(a), '|')) {
    const auto px = pinned_values(x);
    for (const auto y : text::top_level_items(pattern(b), '|')) {
      const auto py = pinned_values(y);
      const bool apart = std::ranges::any_of(px, [&](const auto& kv) {
        const auto it = py.find(kv.first);
        return it != py.end() && it->second != kv.second;
      });
      if (!apart) return false;
    }
  }
  return true;
}

// Cases both sides add to one match next to each other (no case of the
// base between them): the first that matches runs, so where one subject
// can match both their order decides, and either order is a guess.
void check_case_order(UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto case_header = [](std::string_view t) { return t.starts_with("case ") && t.ends_with(':'); };
  const auto added = new_lines_of(ctx, case_header);
  if (added[kLeft].empty() || added[kRight].empty()) return;
  const auto& lines = ctx.v[kMerged]->lines;
  // The cases of each match in order: each with the side that added it alone, else none.
  std::map<std::size_t, std::vector<std::pair<std::string_view, std::size_t>>> by_match;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto t = text::trim(lines[k]);
    if (!case_header(t)) continue;
    const bool left_only = added[kLeft].contains(t) && !added[kRight].contains(t);
    const bool right_only = added[kRight].contains(t) && !added[kLeft].contains(t);
    const std::size_t indent = indentation(lines[k]);
    for (std::size_t j = k; j-- > 0;) {
      const auto above = text::trim(lines[j]);
      if (above.empty() || indentation(lines[j]) >= indent || above.starts_with('#')) continue;
      if (above.starts_with("match ")) by_match[j].emplace_back(t, left_only ? kLeft : right_only ? kRight : kMerged);
      break;
    }
  }
  for (const auto& [at, cases] : by_match) {
    for (std::size_t i = 0; i + 1 < cases.size(); ++i) {
      // The run of new cases from i on, up to the next one of the base.
      for (std::size_t j = i + 1; j < cases.size() && cases[j].second != kMerged && cases[i].second != kMerged; ++j) {
        if (cases[i].second == cases[j].second || disjoint_patterns(cases[i].first, cases[j].first)) continue;
        problems.push_back(fmt::format("both sides add a case to the match at merged line {} ('{}' and '{}'): one "
                                       "subject can match both, and their order decides which runs; merge it by hand",
                                       at + 1, cases[i].first, cases[j].first));
        return;
      }
    }
  }
}

// The decorator lines above a unit, trimmed and joined.
std::string decorators_of(const Version& ver, const Unit& u) {
  std::vector<std::string_view> out;
  for (std::size_t k = u.first; k < u.header && k <= ver.lines.size(); ++k) {
    const auto t = text::trim(ver.lines[k - 1]);
    if (t.starts_with('@')) out.push_back(t);
  }
  return fmt::format("{}", fmt::join(out, "\n"));
}

// A function one side decorates otherwise while the other side changes its
// parameters: what a decorator does with them (a fixture's scope against
// the fixtures it asks for, a route's path against its arguments, a cache
// against the kinds of argument) was checked by neither side.
void check_decorated_signatures(UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto& v = ctx.v;
  for (const Unit& now : v[kMerged]->units) {
    // Neither side changes the decorators or the parameters of an unchanged one.
    if (now.container || now.header <= now.first || ctx.unchanged_in_merged(now)) continue;
    std::array<const Unit*, 3> at{};
    bool everywhere = true;
    for (std::size_t side : {kBase, kLeft, kRight}) {
      const auto it = v[side]->by_key.find(now.key);
      if (it == v[side]->by_key.end() || it->second.size() != 1) {
        everywhere = false;
        break;
      }
      at[side] = &v[side]->units[it->second.front()];
    }
    if (!everywhere) continue;
    const auto sig = [&](std::size_t side) {
      const auto s = signature_of(*v[side], *at[side], ctx.language);
      return s ? s->text : std::string("?");
    };
    const std::string base_decorators = decorators_of(*v[kBase], *at[kBase]);
    const std::string base_sig = sig(kBase);
    for (std::size_t side : {kLeft, kRight}) {
      const std::size_t other = side == kLeft ? kRight : kLeft;
      if (decorators_of(*v[side], *at[side]) == base_decorators || sig(side) != base_sig) continue;
      if (decorators_of(*v[other], *at[other]) != base_decorators || sig(other) == base_sig) continue;
      problems.push_back(fmt::format("the {} side changes the decorators of {} while the {} side changes its "
                                     "parameters: neither checked them together; merge it by hand",
                                     kSideNames[side], now.shown(), kSideNames[other]));
      return;
    }
  }
}

// The required fields of each TypeScript interface or object type of a
// version: its members that are no method and have no "?".
std::map<std::string, std::set<std::string>> required_fields(const Version& ver) {
  std::map<std::string, std::set<std::string>> out;
  for (const Unit& u : ver.units) {
    const std::size_t nl = u.key.find('\n');
    if (!u.member || nl == std::string::npos || u.header == 0) continue;
    const std::string_view parent = std::string_view(u.key).substr(0, nl);
    if (!parent.starts_with("interface ") && !parent.starts_with("type ")) continue;
    const auto type = analyzer_detail::ident_prefix(text::trim(parent.substr(parent.find(' ') + 1)), "_$");
    const auto t = text::after_words(text::trim(ver.lines[u.header - 1]), {"readonly "});
    if (!t.starts_with(u.name)) continue;
    const auto rest = text::trim_start(t.substr(u.name.size()));
    if (rest.starts_with(':')) out[std::string(type)].insert(u.name);
    else out.try_emplace(std::string(type));
  }
  return out;
}

// A TypeScript type the merged file gives a required field one side's
// version lacks, written by that side's new code as a literal annotated
// with it ("const guest: User = {...}") without that field.
void check_typed_literals(UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto merged = required_fields(*ctx.v[kMerged]);
  for (std::size_t side : {kLeft, kRight}) {
    for (const auto& [type, own] : required_fields(*ctx.v[side])) {
      const auto m = merged.find(type);
      if (m == merged.end()) continue;
      std::vector<std::string> added;
      std::ranges::set_difference(m->second, own, std::back_inserter(added));
      if (added.empty()) continue;
      const auto& lines = ctx.v[side]->lines;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        if (!ctx.inserted_by(side)[k] || !ctx.merged_lines.contains(text::trim(lines[k]))) continue;
        for (std::size_t at = name_use(lines[k], type, false, false); at != std::string_view::npos;
             at = name_use(lines[k], type, false, false, at + 1)) {
          const auto after = text::trim_start(lines[k].substr(at + type.size()));
          if (!text::trim_end(lines[k].substr(0, at)).ends_with(':') || !after.starts_with('=')) continue;
          const auto value = text::trim_start(after.substr(1));
          if (!value.starts_with('{')) continue;
          std::string literal(value.substr(1));
          for (std::size_t n = k + 1; n < lines.size() && n < k + 30; ++n) literal += fmt::format("\n{}", lines[n]);
          const auto items = bracket_items(literal, ctx.language, false, '}');
          if (!items) continue;
          std::set<std::string> keys;
          bool spread = false;
          for (const std::string& item : *items) {
            spread = spread || item.starts_with("...");
            keys.insert(std::string(analyzer_detail::ident_prefix(item, "_$")));
          }
          const auto missing = std::ranges::find_if(added, [&](const std::string& f) { return !keys.contains(f); });
          if (spread || missing == added.end()) continue;
          problems.push_back(fmt::format("the {} side's new code writes a {} without its field '{}' ({} line {}), "
                                         "which the merged file's {} requires; merge it by hand",
                                         kSideNames[side], type, *missing, kSideNames[side], k + 1, type));
          return;
        }
      }
    }
  }
}

// The type a TypeScript literal's declaration gives it, as written: the
// annotation before its "=" and what follows its closing brace ("}
// satisfies Record<Route, string>;"), an "as const" left out.
std::string literal_type_clause(const Version& ver, const Unit& u) {
  if (u.header == 0 || u.last == 0 || u.last > ver.lines.size()) return {};
  const auto head = text::trim(ver.lines[u.header - 1]);
  const std::size_t eq = assignment_sign(head, 0);
  std::string out;
  if (eq != std::string_view::npos) {
    const auto before = head.substr(0, eq);
    if (const std::size_t colon = before.find(':'); colon != std::string_view::npos)
      out = collapse_spaces(before.substr(colon + 1));
  }
  auto tail = text::trim(ver.lines[u.last - 1]);
  if (!tail.starts_with('}')) return out;
  tail = text::trim(tail.substr(1));
  if (tail.starts_with("as const")) tail = text::trim(tail.substr(8));
  if (tail.ends_with(';')) tail = text::trim(tail.substr(0, tail.size() - 1));
  return fmt::format("{} | {}", out, collapse_spaces(tail));
}

// A literal one side gives another type (annotated or "satisfies") while
// the other side changes its entries: the new entries were written for
// no such type, and whether they meet it only the type checker tells.
void check_literal_types(UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto& v = ctx.v;
  const auto one = [&](std::size_t ver, const std::string& key) -> const Unit* {
    const auto it = v[ver]->by_key.find(key);
    return it == v[ver]->by_key.end() || it->second.size() != 1 ? nullptr : &v[ver]->units[it->second.front()];
  };
  const auto body = [&](std::size_t ver, const Unit& u) {
    std::string out;
    for (std::size_t k = u.header; k + 1 < u.last; ++k) out += collapse_spaces(v[ver]->lines[k]) + '\n';
    return out;
  };
  for (const Unit& now : v[kBase]->units) {
    if (now.member || now.key.find('\n') != std::string::npos || now.header == 0 || now.last <= now.header) continue;
    // A literal: "const paths = {" down to its closing "}".
    const auto head = text::trim(v[kBase]->lines[now.header - 1]);
    if (!head.ends_with('{') || assignment_sign(head, 0) == std::string_view::npos ||
        !text::trim(v[kBase]->lines[now.last - 1]).starts_with('}'))
      continue;
    const Unit* sides[3] = {&now, one(kLeft, now.key), one(kRight, now.key)};
    if (sides[kLeft] == nullptr || sides[kRight] == nullptr || one(kMerged, now.key) == nullptr) continue;
    const std::string was = literal_type_clause(*v[kBase], now);
    for (std::size_t side : {kLeft, kRight}) {
      const std::size_t other = side == kLeft ? kRight : kLeft;
      const std::string typed = literal_type_clause(*v[side], *sides[side]);
      if (typed == was || body(other, *sides[other]) == body(kBase, now)) continue;
      problems.push_back(fmt::format("the {} side gives {} another type ('{}'), while the {} side changes its entries; "
                                     "merge it by hand",
                                     kSideNames[side], now.shown(), typed, kSideNames[other]));
      return;
    }
  }
}

// A module's default export stands once: two are an error. The merged file
// may hold no more of them than a version does.
void check_default_exports(UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto count = [](const Version& ver) {
    return std::ranges::count_if(ver.lines, [](std::string_view l) { return l.starts_with("export default "); });
  };
  const auto merged = count(*ctx.v[kMerged]);
  if (merged > 1 && merged > std::max(count(*ctx.v[kLeft]), count(*ctx.v[kRight])))
    problems.push_back("both sides give the module a default export; merge it by hand");
}

// Exports a framework takes one of at a time: a page gives its metadata
// as an object or from a function, never both.
void check_exclusive_exports(UnitCheck& ctx, std::vector<std::string>& problems) {
  static constexpr std::pair<std::string_view, std::string_view> kExclusive[] = {{"metadata", "generateMetadata"},
                                                                                {"viewport", "generateViewport"}};
  const auto exports = [](const Version& ver, std::string_view name) {
    return std::ranges::any_of(ver.lines, [&](std::string_view l) {
      if (!l.starts_with("export ")) return false;
      const auto decl = text::after_words(l.substr(7), {"async ", "const ", "let ", "var ", "function "});
      return decl.starts_with(name) && (decl.size() == name.size() || !word_char(decl[name.size()]));
    });
  };
  for (const auto& [a, b] : kExclusive) {
    if (!exports(*ctx.v[kMerged], a) || !exports(*ctx.v[kMerged], b)) continue;
    if (std::ranges::any_of(std::array{kBase, kLeft, kRight},
                            [&](std::size_t s) { return exports(*ctx.v[s], a) && exports(*ctx.v[s], b); }))
      continue;
    problems.push_back(fmt::format("the merged module exports both '{}' and '{}', which no version does and a page "
                                   "may not; merge it by hand",
                                   a, b));
    return;
  }
}

// The quoted keys a line sets ("\"no-console\": \"off\""), each with its
// value up to the next comma or closing brace.
std::vector<std::pair<std::string_view, std::string_view>> quoted_settings(std::string_view t) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (std::size_t at = t.find('"'); at != std::string_view::npos;) {
    const std::size_t close = t.find('"', at + 1);
    if (close == std::string_view::npos) break;
    const auto rest = text::trim_start(t.substr(close + 1));
    if (rest.starts_with(':')) {
      auto value = text::trim_start(rest.substr(1));
      value = text::trim(value.substr(0, value.find_first_of(",}")));
      out.emplace_back(t.substr(at + 1, close - at - 1), value);
      const std::size_t next = t.find('"', static_cast<std::size_t>(value.data() - t.data()) + value.size());
      at = next;
      continue;
    }
    at = t.find('"', close + 1);
  }
  return out;
}

// A flat lint configuration is a cascade: a later block's setting wins.
// Both sides' new lines setting one rule to other values leave the
// merge's order to decide which holds, and either order is a guess.
void check_cascade_settings(UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto path = ctx.texts.file_path();
  if (!path_file_name(path).starts_with("eslint.config.")) return;
  std::array<std::map<std::string_view, std::string_view>, 3> set;
  for (std::size_t side : {kLeft, kRight}) {
    const auto& lines = ctx.v[side]->lines;
    for (std::size_t k = 0; k < lines.size(); ++k)
      if (ctx.inserted_by(side)[k] && ctx.merged_lines.contains(text::trim(lines[k])))
        for (const auto& [key, value] : quoted_settings(lines[k])) set[side].emplace(key, value);
  }
  for (const auto& [key, value] : set[kLeft]) {
    const auto other = set[kRight].find(key);
    if (other == set[kRight].end() || other->second == value) continue;
    problems.push_back(fmt::format("both sides set '{}' in the configuration's cascade ({} and {}): the later block "
                                   "wins, and which comes later is a guess; merge it by hand",
                                   key, value, other->second));
    return;
  }
}

// A version's structs by name, each with its fields.
std::map<std::string, std::set<std::string>> struct_fields(const Version& ver) {
  std::map<std::string, std::set<std::string>> out;  // struct name to its fields
  for (const Unit& u : ver.units) {
    if (!u.field) continue;
    const std::size_t nl = u.key.find('\n');
    out[u.key.substr(7, nl - 7)].insert(u.key.substr(nl + 1));
  }
  return out;
}

// The type each line of a Rust text stands in the impl block of ("Server"
// of "impl Server {" and of "impl Default for Server {"), where a literal
// "Self { .. }" builds it; empty outside one.
std::vector<std::string> rust_impl_types(const std::vector<std::string_view>& lines) {
  std::vector<std::string> out(lines.size());
  std::string current;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view line = lines[k];
    if (!current.empty() && line.starts_with('}')) {
      out[k] = current;
      current.clear();
      continue;
    }
    std::string_view t = line;
    if (t.starts_with("unsafe ")) t.remove_prefix(7);
    if (current.empty() && (t.starts_with("impl ") || t.starts_with("impl<")) && t.find('{') != std::string_view::npos) {
      std::string head = without_generics(t.substr(4, t.find('{') - 4));
      if (const std::size_t where = head.find(" where "); where != std::string::npos) head.resize(where);
      if (const std::size_t f = head.rfind(" for "); f != std::string::npos) head.erase(0, f + 5);
      std::string_view type = text::trim(head);
      if (const std::size_t colons = type.rfind("::"); colons != std::string_view::npos) type.remove_prefix(colons + 2);
      current = std::string(analyzer_detail::ident_prefix(type, "_"));
      if (t.find('}') != std::string_view::npos) current.clear();  // "impl Marker for T {}"
    }
    out[k] = current;
  }
  return out;
}

// A struct the merged file gives fields one side's version lacks, built
// by that side's new code with a literal of exactly its own fields: Rust
// wants every field named, Go every field of a literal without keys.
void check_struct_literals(UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto& v = ctx.v;
  const Language language = ctx.language;
  const bool python = ctx.python;
  const auto merged_fields = struct_fields(*v[kMerged]);
  std::array<std::vector<std::string>, 3> impl_types;
  for (std::size_t side : {kLeft, kRight}) {
    if (!problems.empty()) break;
    for (const auto& [type, own] : struct_fields(*v[side])) {
      const auto m = merged_fields.find(type);
      if (m == merged_fields.end() || m->second == own || !problems.empty()) continue;
      const auto& lines = v[side]->lines;
      if (language == Language::Rust && impl_types[side].empty()) impl_types[side] = rust_impl_types(lines);
      for (std::size_t k = 0; k < lines.size() && problems.empty(); ++k) {
        if (!ctx.inserted_by(side)[k] || !ctx.merged_lines.contains(text::trim(lines[k]))) continue;
        // Inside the type's own impl blocks "Self" names it too.
        const bool own_impl = language == Language::Rust && impl_types[side][k] == type;
        for (std::size_t self = 0; self < (own_impl ? 2u : 1u); ++self) {
        const std::string_view named = self == 0 ? std::string_view(type) : std::string_view("Self");
        for (std::size_t at = name_use(lines[k], named, false, python); at != std::string_view::npos;
             at = name_use(lines[k], named, false, python, at + 1)) {
          const auto before = text::trim_end(lines[k].substr(0, at));
          const auto after = lines[k].substr(at + named.size());
          // "Options{" in Go; "Server {" in Rust, but not a type named
          // before a body ("-> Server {", "impl Server {").
          const bool go_literal = language == Language::Go && after.starts_with('{');
          const bool rust_literal = language == Language::Rust && text::trim_start(after).starts_with('{') &&
                                    !before.ends_with("->") && !before.ends_with("impl") &&
                                    !before.ends_with("for") && !before.ends_with("struct") &&
                                    !before.ends_with("enum") && !before.ends_with("trait");
          if (!go_literal && !rust_literal) continue;
          std::string literal(text::trim_start(after).substr(1));
          for (std::size_t n = k + 1; n < lines.size() && n < k + 30; ++n) literal += fmt::format("\n{}", lines[n]);
          const auto items = bracket_items(literal, language, false, '}');
          if (!items || items->empty()) continue;
          std::set<std::string> keys;
          std::size_t positional = 0;
          bool rest = false;
          for (const std::string& item : *items) {
            const auto name = analyzer_detail::ident_prefix(item, "_");
            const auto tail = text::trim_start(std::string_view(item).substr(name.size()));
            if (item.starts_with("..")) {
              rest = true;
            } else if (!name.empty() && tail.starts_with(':') && !tail.starts_with("::")) {
              keys.insert(std::string(name));
            } else if (language == Language::Rust && !name.empty() && tail.empty()) {
              keys.insert(std::string(name));  // the shorthand "host"
            } else {
              ++positional;
            }
          }
          const bool written_for_own = language == Language::Rust
                                           ? !rest && positional == 0 && keys == own
                                           : keys.empty() && positional == own.size();
          if (!written_for_own) continue;
          problems.push_back(fmt::format("the {} side's new code builds a struct {} of its own fields ({} line {}), "
                                         "but the merged file's has the fields {}; merge it by hand",
                                         kSideNames[side], type, kSideNames[side], k + 1, fmt::join(m->second, ", ")));
          break;
        }
        }
      }
    }
  }
}

// New code of one side written for its own version of a type the other
// side changes: a trait impl, a match over an enum, a Go struct's
// promoted members.
void check_type_contracts(UnitCheck& ctx, std::vector<std::string>& problems) {
  std::array<std::vector<bool>, 2> kept;
  for (std::size_t side : {kLeft, kRight}) {
    const auto& lines = ctx.v[side]->lines;
    auto& k = kept[side - kLeft];
    k.resize(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
      k[i] = ctx.inserted_by(side)[i] && ctx.merged_lines.contains(text::trim(lines[i]));
  }
  const std::array<SideCode, 2> sides = {SideCode{&ctx.v[kLeft]->lines, &kept[0]}, SideCode{&ctx.v[kRight]->lines, &kept[1]}};
  if (std::string p = type_contract_problem(ctx.language, ctx.v[kBase]->lines, ctx.v[kMerged]->lines, sides); !p.empty())
    problems.push_back(std::move(p));
}

// Likewise an import one side drops (its name no longer used there)
// that the other side's new code uses: the merge lacks the binding.
void check_dropped_imports(UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto& v = ctx.v;
  MergeTexts& texts = ctx.texts;
  const Language lang = ctx.language;
  const std::array<std::set<std::string>, 4> bound = {
      imported_names(texts, ctx.base, lang), imported_names(texts, ctx.left, lang),
      imported_names(texts, ctx.right, lang), imported_names(texts, ctx.merged, lang)};
  for (const std::string& name : bound[kBase]) {
    if (bound[kMerged].contains(name) || v[kMerged]->names.contains(name)) continue;
    for (std::size_t side : {kLeft, kRight}) {
      const std::size_t other = side == kLeft ? kRight : kLeft;
      if (bound[side].contains(name) || !bound[other].contains(name)) continue;
      const auto& lines = v[other]->lines;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        if (!ctx.new_use(other, k, name, false)) continue;
        problems.push_back(fmt::format("the {} side removes the import of '{}', but the {} side's new code uses "
                                       "it ({} line {}); merge it by hand",
                                       kSideNames[side], name, kSideNames[other], kSideNames[other], k + 1));
        break;
      }
    }
  }
}


// The plain string literals of a line (quotes dropped), each with whether
// it stands as a key there: a subscript ("record[\"email\"]"), a mapping
// key ("\"email\": x") or a call's first argument ("get(\"email\"",
// "on(\"data\""). Only literals of name-like text count: one of a message
// or a format is no key.
struct Literal {
  std::string_view text;
  bool key = false;
  bool subscript = false;  // read or written as "record[\"email\"]"
};
std::vector<Literal> string_literals(std::string_view line, bool python) {
  std::vector<Literal> out;
  if (is_comment(text::trim(line), python)) return out;
  for (std::size_t k = 0; k < line.size(); ++k) {
    const char q = line[k];
    if (q != '"' && q != '\'' && q != '`') continue;
    std::size_t end = k + 1;
    while (end < line.size() && line[end] != q && line[end] != '\\') ++end;
    if (end >= line.size() || line[end] != q) break;
    const std::string_view lit = line.substr(k + 1, end - k - 1);
    const bool prefixed = k > 0 && word_char(line[k - 1]);  // f"...", b"..."
    const bool name_like = lit.size() >= 2 && q != '`' && std::ranges::all_of(lit, [](char c) {
      return word_char(c) || c == '-' || c == '.' || c == ':';
    });
    if (name_like && !prefixed) {
      const auto before = text::trim_end(line.substr(0, k));
      const auto after = text::trim_start(line.substr(end + 1));
      const bool subscript = before.ends_with('[') && after.starts_with(']');
      const bool key = subscript || before.ends_with('[') || before.ends_with('(') || after.starts_with(':') ||
                       after.starts_with(']');
      out.push_back({lit, key, subscript});
    }
    k = end;
  }
  return out;
}

// A string key one side renames throughout the file ("email" written
// nowhere any more, a new literal in its place) that the other side's new
// code still reads or writes: the merge runs, and finds no such key. So is
// one whose every subscript the side renames while the old name lives on
// only as a mapping key or argument ("rename(columns={\"amount\": \"total\"})").
void check_renamed_keys(UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto& v = ctx.v;
  const bool python = ctx.python;
  enum Kind { kAll, kKeys, kSubscripts };
  const auto count = [&](const Version& ver, Kind kind) {
    std::map<std::string_view, std::size_t> n;
    for (const auto line : ver.lines)
      for (const Literal& lit : string_literals(line, python))
        if (kind == kAll || (kind == kKeys ? lit.key : lit.subscript)) ++n[lit.text];
    return n;
  };
  const auto base_keys = count(*v[kBase], kKeys);
  if (base_keys.empty()) return;
  const auto base_all = count(*v[kBase], kAll);
  const auto base_subscripts = count(*v[kBase], kSubscripts);
  for (std::size_t side : {kLeft, kRight}) {
    const std::size_t other = side == kLeft ? kRight : kLeft;
    const auto own = count(*v[side], kAll);
    const auto own_subscripts = count(*v[side], kSubscripts);
    // A rename leaves a new literal behind; code dropped with its keys
    // does not.
    const bool new_literal = std::ranges::any_of(own, [&](const auto& e) {
      const auto b = base_all.find(e.first);
      return b == base_all.end() || b->second < e.second;
    });
    if (!new_literal) continue;
    const auto& lines = v[other]->lines;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (!ctx.inserted_by(other)[k] || !ctx.merged_lines.contains(text::trim(lines[k]))) continue;
      for (const Literal& lit : string_literals(lines[k], python)) {
        const bool gone = !own.contains(lit.text);
        const bool unread = lit.subscript && base_subscripts.contains(lit.text) && !own_subscripts.contains(lit.text);
        if (!lit.key || !base_keys.contains(lit.text) || (!gone && !unread)) continue;
        problems.push_back(fmt::format("the {} side renames or removes the key '{}' {}, but the {} side's new code "
                                       "uses it ({} line {}); merge it by hand",
                                       kSideNames[side], lit.text, gone ? "everywhere" : "wherever it is read",
                                       kSideNames[other], kSideNames[other], k + 1));
        return;
      }
    }
  }
}

// The directives a script's text opens with ("use client", "use strict"):
// they act only before every other statement.
std::vector<std::string_view> directive_prologue(const Version& ver) {
  std::vector<std::string_view> out;
  for (const auto line : ver.lines) {
    const auto t = text::trim(line);
    if (t.empty() || t.starts_with("//") || t.starts_with("#!") || (t.starts_with("/*") && t.ends_with("*/"))) continue;
    auto d = t.ends_with(';') ? t.substr(0, t.size() - 1) : t;
    if (d.size() < 2 || (d.front() != '"' && d.front() != '\'') || d.back() != d.front() ||
        d.substr(1, d.size() - 2).find_first_of("\"'") != std::string_view::npos)
      break;
    out.push_back(d);
  }
  return out;
}

// A directive a side opens the file with that the merged file no longer
// opens with (the other side's lines put before it): it is a plain string
// there, and the code runs otherwise.
void check_directives(UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto& v = ctx.v;
  const std::array<std::vector<std::string_view>, 4> d = {directive_prologue(*v[kBase]), directive_prologue(*v[kLeft]),
                                                          directive_prologue(*v[kRight]), directive_prologue(*v[kMerged])};
  const auto holds = [](const std::vector<std::string_view>& list, std::string_view x) {
    return std::ranges::find(list, x) != list.end();
  };
  for (std::size_t side : {kLeft, kRight}) {
    const std::size_t other = side == kLeft ? kRight : kLeft;
    for (const std::string_view directive : d[side]) {
      if ((holds(d[kBase], directive) && !holds(d[other], directive)) || holds(d[kMerged], directive)) continue;
      problems.push_back(fmt::format("the {} side opens the file with the directive {}, which the merged file no "
                                     "longer opens with; merge it by hand",
                                     kSideNames[side], directive));
      return;
    }
  }
}

// One member of an enumeration ("Low", "Top = 3", "A: 'a'"), into `values`
// by its literal value; `next` is the number a member without one takes,
// while `counted`. Anything else stops the counting: later numbers would be
// guesses.
void enum_member(std::string_view m, bool frozen, bool& counted, long long& next,
                 std::map<std::string, std::vector<std::string>>& values) {
  if (m.empty()) return;
  const std::size_t eq = m.find(frozen ? ':' : '=');
  if (eq == std::string_view::npos || eq + 1 >= m.size() || m[eq + 1] == '=') {
    const auto member = m.ends_with(',') ? text::trim(m.substr(0, m.size() - 1)) : m;
    if (!counted || member.empty()) return;
    if (!std::ranges::all_of(member, word_char)) {
      counted = false;
      return;
    }
    values[std::to_string(next++)].emplace_back(member);
    return;
  }
  const auto member = text::trim(m.substr(0, eq));
  auto value = text::trim(m.substr(eq + 1));
  if (value.ends_with(',')) value = text::trim(value.substr(0, value.size() - 1));
  // Only literals: "auto()" or an expression may give each its own.
  const bool literal = !value.empty() && (std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '-' ||
                                          ((value[0] == '"' || value[0] == '\'') && value.back() == value[0]));
  if (counted) {
    const auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), next);
    counted = err == std::errc() && end == value.data() + value.size();
    ++next;
  }
  if (literal && !member.empty() && std::ranges::all_of(member, word_char))
    values[std::string(value)].emplace_back(member);
}

// Each enumeration of a text ("class Color(Enum):", "enum Color {", a
// frozen object "const Color = Object.freeze({") by name, with its
// members' literal values: each value with the members that take it. A
// member of an "enum" without one takes the one after its predecessor's
// number (the first 0).
std::map<std::string, std::map<std::string, std::vector<std::string>>> enum_values(const Version& ver, bool python) {
  std::map<std::string, std::map<std::string, std::vector<std::string>>> out;
  const auto& lines = ver.lines;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto t = text::after_words(text::trim(lines[k]), {"export ", "declare ", "const "});
    std::string_view name;
    bool frozen = false;
    if (python && t.starts_with("class ") && t.ends_with(':')) {
      const std::size_t open = t.find('(');
      if (open == std::string_view::npos ||
          (t.find("Enum", open) == std::string_view::npos && t.find("Flag", open) == std::string_view::npos))
        continue;
      name = text::trim(t.substr(6, open - 6));
    } else if (!python && t.starts_with("enum ") && t.ends_with('{')) {
      name = text::trim(t.substr(5, t.size() - 6));
    } else if (!python && t.ends_with("= Object.freeze({")) {
      name = text::trim(t.substr(0, t.size() - 17));
      frozen = !name.empty() && std::ranges::all_of(name, word_char);
      if (!frozen) continue;
    } else {
      continue;
    }
    auto& values = out[std::string(name)];
    const std::size_t indent = indentation(lines[k]);
    // The number the next member of an "enum" without a value takes, while known.
    bool counted = !python && !frozen;
    long long next = 0;
    for (std::size_t n = k + 1; n < lines.size(); ++n) {
      const auto line = text::trim(lines[n]);
      if (line.empty() || is_comment(line, python)) continue;
      if (indentation(lines[n]) <= indent) break;
      // The line's code alone: a trailing remark is no part of a member, and
      // one line may list several ("A, B,").
      const auto code = config_code_of(lines[n], python);
      if (python) {
        enum_member(code, frozen, counted, next, values);
        continue;
      }
      for (const auto m : text::top_level_items(code, ',')) enum_member(m, frozen, counted, next, values);
    }
  }
  return out;
}

using EnumValues = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

// An enumeration one side gives a new member while the other side's new
// code maps each member to a value ("{ ... } satisfies Record<Role,
// string>", "const icons: Record<Role, string> = {"): its table lacks the
// new member, and the merge no longer type-checks.
void check_exhaustive_tables(UnitCheck& ctx, const EnumValues& merged, const std::array<EnumValues, 3>& versions,
                             std::vector<std::string>& problems) {
  const auto& v = ctx.v;
  const auto members = [](const EnumValues& of, const std::string& name) {
    std::set<std::string_view> out;
    if (const auto e = of.find(name); e != of.end())
      for (const auto& [value, names] : e->second) out.insert(names.begin(), names.end());
    return out;
  };
  for (const auto& [name, values] : merged) {
    const auto all = members(merged, name);
    const std::string table = fmt::format("Record<{},", name);
    for (std::size_t side : {kLeft, kRight}) {
      const std::size_t other = side == kLeft ? kRight : kLeft;
      const auto known = members(versions[other], name);
      const auto added = std::ranges::find_if(all, [&](std::string_view m) { return !known.contains(m); });
      if (added == all.end() || known.empty()) continue;
      const auto& lines = v[other]->lines;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::size_t at = lines[k].find(table);
        if (at == std::string_view::npos || !ctx.inserted_by(other)[k] ||
            !ctx.merged_lines.contains(text::trim(lines[k])) || text::trim_end(lines[k].substr(0, at)).ends_with("<"))
          continue;
        problems.push_back(fmt::format("the {} side adds {} to the enumeration {}, but the {} side's new code maps "
                                       "each of its members ({} line {}) without it; merge it by hand",
                                       kSideNames[side], *added, name, kSideNames[other], kSideNames[other], k + 1));
        return;
      }
    }
  }
}

// Two members one enumeration gives one value, which no version gives it
// twice: each side took the next free value for its own new member, and
// Python makes the second an alias of the first.
void check_enum_values(UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto& v = ctx.v;
  const bool python = ctx.python;
  const auto merged = enum_values(*v[kMerged], python);
  if (merged.empty()) return;
  const std::array<EnumValues, 3> versions = {enum_values(*v[kBase], python), enum_values(*v[kLeft], python),
                                              enum_values(*v[kRight], python)};
  if (!python) check_exhaustive_tables(ctx, merged, versions, problems);
  for (const auto& [name, values] : merged) {
    for (const auto& [value, members] : values) {
      if (members.size() < 2) continue;
      const bool known = std::ranges::any_of(versions, [&](const auto& ver) {
        const auto e = ver.find(name);
        if (e == ver.end()) return false;
        const auto it = e->second.find(value);
        return it != e->second.end() && it->second.size() >= 2;
      });
      if (known) continue;
      problems.push_back(fmt::format("the merged file's enumeration {} gives {} the one value {}, as no side does; "
                                     "merge it by hand",
                                     name, fmt::join(members, " and "), value));
      return;
    }
  }
}

// For each line of a Python text, the class whose body holds it (the
// latest header above it, until a line as shallow as that header), else
// empty; a header line is in none.
std::vector<std::string_view> python_classes(const std::vector<std::string_view>& lines) {
  std::vector<std::string_view> out(lines.size());
  std::string_view cls;
  std::size_t cls_indent = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto t = text::trim(lines[k]);
    if (t.empty()) {
      out[k] = cls;
      continue;
    }
    if (!cls.empty() && indentation(lines[k]) <= cls_indent) cls = {};
    if (t.starts_with("class ")) {
      const std::size_t end = t.find_first_of("(:");
      cls = text::trim(t.substr(6, end == std::string_view::npos ? std::string_view::npos : end - 6));
      cls_indent = indentation(lines[k]);
      continue;
    }
    out[k] = cls;
  }
  return out;
}

// The names a Python class's "__slots__" lists, by class; absent for a
// class without them or with "__dict__" among them.
std::map<std::string, std::set<std::string>> class_slots(const Version& ver) {
  std::map<std::string, std::set<std::string>> out;
  const auto& lines = ver.lines;
  const auto classes = python_classes(lines);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto t = text::trim(lines[k]);
    const std::string_view cls = classes[k];
    if (cls.empty() || !t.starts_with("__slots__")) continue;
    std::string listed(t);
    for (std::size_t n = k + 1; n < lines.size() && n < k + 30 && listed.find_first_of(")]}") == std::string::npos; ++n)
      listed += lines[n];
    std::set<std::string> names;
    for (std::size_t q = listed.find_first_of("\"'"); q != std::string::npos; q = listed.find_first_of("\"'", q + 1)) {
      const std::size_t end = listed.find(listed[q], q + 1);
      if (end == std::string::npos) break;
      names.emplace(listed.substr(q + 1, end - q - 1));
      q = end;
    }
    if (!names.contains("__dict__")) out[std::string(cls)] = std::move(names);
  }
  return out;
}

// A class the merged file gives "__slots__" that one side's version of it
// does not (or lists otherwise), where that side's new code assigns an
// attribute the slots leave out: the assignment fails when it runs.
void check_slots(UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto& v = ctx.v;
  const auto merged = class_slots(*v[kMerged]);
  if (merged.empty()) return;
  for (std::size_t side : {kLeft, kRight}) {
    const auto own = class_slots(*v[side]);
    const auto& lines = v[side]->lines;
    const auto classes = python_classes(lines);
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const auto t = text::trim(lines[k]);
      const std::string_view cls = classes[k];
      if (t.empty()) continue;
      const auto slots = merged.find(std::string(cls));
      if (cls.empty() || slots == merged.end() || !ctx.inserted_by(side)[k] || !ctx.merged_lines.contains(t)) continue;
      if (const auto mine = own.find(std::string(cls)); mine != own.end() && mine->second == slots->second) continue;
      for (std::size_t at = t.find("self."); at != std::string_view::npos; at = t.find("self.", at + 1)) {
        const auto attr = analyzer_detail::ident_prefix(t.substr(at + 5), "_");
        if (attr.empty() || slots->second.contains(std::string(attr)) || !assigns_here(t.substr(at + 5 + attr.size())))
          continue;
        problems.push_back(fmt::format("the merged file's class {} takes only the attributes its __slots__ lists, "
                                       "but the {} side's new code sets '{}' ({} line {}); merge it by hand",
                                       cls, kSideNames[side], attr, kSideNames[side], k + 1));
        return;
      }
    }
  }
}


// For each line of a text, the bracket open at its start (innermost), as
// an index into `opens`; each open bracket with its character and what
// follows its closing one. Strings and comments are passed over.
struct Brackets {
  struct Open {
    char c = 0;
    char after_close = 0;  // the first character after the matching close
    bool call = false;     // a "(" right after a callee's name or a call's result
  };
  std::vector<Open> opens;
  std::vector<std::size_t> at_line;  // npos when none is open
};

// Whether a "(" after `before` calls something: a name that is no keyword
// ("if (", "return (", "in (" open a group), a call's result, a subscript.
bool called_before(std::string_view before) {
  before = text::trim_end(before);
  if (before.empty()) return false;
  if (before.back() == ')' || before.back() == ']') return true;
  std::size_t start = before.size();
  while (start > 0 && word_char(before[start - 1])) --start;
  const std::string_view word = before.substr(start);
  static constexpr std::string_view kKeywords[] = {
      "if", "elif", "while", "for", "in", "not", "and", "or", "return", "yield", "await", "assert", "lambda", "else",
      "switch", "catch", "function", "typeof", "case", "of", "new", "with", "is", "print", "del", "import", "from"};
  return !word.empty() && !std::isdigit(static_cast<unsigned char>(word[0])) &&
         std::ranges::find(kKeywords, word) == std::end(kKeywords);
}

Brackets read_brackets(const std::vector<std::string_view>& lines, bool python) {
  Brackets b;
  b.at_line.assign(lines.size(), std::string_view::npos);
  std::vector<std::size_t> stack;
  std::vector<std::size_t> waiting;  // closed, waiting for what follows
  std::string_view quote;            // an open string spanning lines
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (!stack.empty()) b.at_line[k] = stack.back();
    const std::string_view line = lines[k];
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (!quote.empty()) {
        if (line[i] == '\\') {
          ++i;
        } else if (line.substr(i).starts_with(quote)) {
          i += quote.size() - 1;
          quote = {};
        }
        continue;
      }
      const char c = line[i];
      if (c == ' ' || c == '\t') continue;
      for (const std::size_t w : waiting) b.opens[w].after_close = c;
      waiting.clear();
      if ((python && c == '#') || (!python && line.substr(i).starts_with("//"))) break;
      if (c == '"' || c == '\'' || c == '`') {
        quote = python && line.substr(i).starts_with(std::string(3, c)) ? line.substr(i, 3) : line.substr(i, 1);
        i += quote.size() - 1;
        // One-line strings other than a template end on their line.
        continue;
      }
      if (c == '(' || c == '[' || c == '{') {
        stack.push_back(b.opens.size());
        b.opens.push_back({c, 0, c == '(' && called_before(line.substr(0, i))});
      } else if ((c == ')' || c == ']' || c == '}') && !stack.empty()) {
        waiting.push_back(stack.back());
        stack.pop_back();
      }
    }
    if (quote.size() == 1 && quote != "`") quote = {};
  }
  return b;
}

// The receiver and method of a Go statement that calls a method on a
// plain name ("g.SetLimit(4)": "g", "SetLimit"), unless its first argument
// is a string literal (a route or flag registered, in any order); else
// empty.
std::pair<std::string_view, std::string_view> go_method_call(std::string_view t) {
  const auto receiver = analyzer_detail::ident_prefix(t, "_");
  if (receiver.empty() || !t.substr(receiver.size()).starts_with('.')) return {};
  const auto rest = t.substr(receiver.size() + 1);
  const auto method = analyzer_detail::ident_prefix(rest, "_");
  const auto args = rest.substr(method.size());
  if (method.empty() || !args.starts_with('(') || args.starts_with("(\"") || args.starts_with("(`")) return {};
  return {receiver, method};
}

// Two sides' new lines the merged file puts next to each other where their
// order is what the code does: steps of one method chain (".filter(...)"
// and ".limit(...)"), positional arguments of one call (two stages of
// one pipeline), entries of one literal beside an unpacked one, or in Go
// two different methods called on one value ("g.SetLimit(4)" must come
// before "g.Go(...)"). Either order is a guess; neither can be shown right.
void check_joined_order(UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto& v = ctx.v;
  const bool python = ctx.python;
  // The lines each side adds, and of those the ones the other side holds
  // anywhere: looked up in the other side's lines, not each side's lines
  // all kept.
  std::array<std::unordered_set<std::string_view>, 2> added, in_other;
  for (std::size_t side : {kLeft, kRight}) {
    const auto& lines = v[side]->lines;
    for (std::size_t k = 0; k < lines.size(); ++k)
      if (ctx.inserted_by(side)[k]) added[side - kLeft].insert(text::trim(lines[k]));
  }
  if (added[0].empty() || added[1].empty()) return;
  // The lengths of the added lines, which tell nearly every other line from
  // them without hashing it.
  std::vector<char> added_length;
  for (const auto& set : added)
    for (std::string_view t : set) {
      if (t.size() >= added_length.size()) added_length.resize(t.size() + 1, 0);
      added_length[t.size()] = 1;
    }
  const auto may_be_added = [&](std::string_view t) { return t.size() < added_length.size() && added_length[t.size()]; };
  for (std::size_t side : {kLeft, kRight}) {
    const auto& theirs = added[kRight - side];
    for (std::string_view line : v[side]->lines)
      if (const auto t = text::trim(line); may_be_added(t) && theirs.contains(t)) in_other[kRight - side].insert(t);
  }
  const auto& merged = v[kMerged]->lines;
  // 1 for a line only the left side brings, 2 for one only the right.
  const auto origin = [&](std::string_view t) {
    if (t.empty() || !may_be_added(t)) return 0;
    if (added[0].contains(t) && !in_other[0].contains(t)) return 1;
    if (added[1].contains(t) && !in_other[1].contains(t)) return 2;
    return 0;
  };
  std::optional<Brackets> brackets;
  for (std::size_t k = 0; k + 1 < merged.size(); ++k) {
    const auto a = text::trim(merged[k]), b = text::trim(merged[k + 1]);
    const int oa = origin(a), ob = origin(b);
    if (oa == 0 || ob == 0 || oa == ob) continue;
    bool ordered = a.starts_with('.') && b.starts_with('.') && !a.starts_with("...") && !b.starts_with("...");
    if (!ordered && ctx.language == Language::Go) {
      const auto [ra, ma] = go_method_call(a);
      const auto [rb, mb] = go_method_call(b);
      ordered = !ra.empty() && ra == rb && ma != mb;
    }
    if (!ordered) {
      if (!brackets) brackets = read_brackets(merged, python);
      const std::size_t open = brackets->at_line[k];
      // A call's list, not a signature's: no body or result follows it.
      const bool call = open != std::string_view::npos && open == brackets->at_line[k + 1] &&
                        brackets->opens[open].call && brackets->opens[open].after_close != '{' &&
                        brackets->opens[open].after_close != ':' && brackets->opens[open].after_close != '=';
      const auto positional = [&](std::string_view t) {
        const auto name = analyzer_detail::ident_prefix(t, "_");
        const auto rest = text::trim_start(t.substr(name.size()));
        return !t.starts_with("**") && !(python && !name.empty() && rest.starts_with('=') && !rest.starts_with("=="));
      };
      ordered = call && a.ends_with(',') && positional(a) && positional(b);
      // In a mapping or object literal a later entry overrides what an
      // unpacked one ("**base", "...base") brings, and the other way round.
      const auto unpacks = [&](std::string_view t) { return t.starts_with(python ? "**" : "..."); };
      ordered = ordered || (open != std::string_view::npos && open == brackets->at_line[k + 1] &&
                            brackets->opens[open].c == '{' && (unpacks(a) || unpacks(b)));
    }
    if (!ordered) continue;
    problems.push_back(fmt::format("the merged file puts the left and the right side's new lines '{}' and '{}' one "
                                   "after the other, where their order decides what the code does; merge it by hand",
                                   oa == 1 ? a : b, oa == 1 ? b : a));
    return;
  }
}


// The receiver of a line that registers a route or middleware on a
// server ("app.get(", "router.use("), else empty; `terminal` tells whether
// it is a handler for every path that answers every request it sees and
// calls no next one ("app.use((req, res) => res.sendStatus(404))",
// "app.all(\"*\", (req, res) => ...)").
std::string_view route_receiver(std::string_view t, bool& terminal) {
  terminal = false;
  const auto receiver = analyzer_detail::ident_prefix(t, "_$");
  if (receiver.empty() || t.size() <= receiver.size() || t[receiver.size()] != '.') return {};
  const auto rest = t.substr(receiver.size() + 1);
  static constexpr std::string_view kVerbs[] = {"get(", "post(", "put(", "patch(", "delete(", "all(", "use(", "route("};
  const auto verb = std::ranges::find_if(kVerbs, [&](std::string_view v) { return rest.starts_with(v); });
  if (verb == std::end(kVerbs)) return {};
  const bool use = rest.starts_with("use(");
  auto arg = text::trim_start(rest.substr(rest.find('(') + 1));
  bool every_path = use;
  for (std::string_view path : {"\"*\"", "'*'", "\"/*\"", "'/*'"}) {
    if (!arg.starts_with(path) || !text::trim_start(arg.substr(path.size())).starts_with(',')) continue;
    arg = text::trim_start(text::trim_start(arg.substr(path.size())).substr(1));
    every_path = use || rest.starts_with("all(");
  }
  if (every_path) {
    arg = text::after_words(arg, {"async ", "function "});
    const std::size_t close = arg.find(')');
    if (arg.starts_with('(') && close != std::string_view::npos) {
      const auto params = arg.substr(1, close - 1);
      terminal = std::ranges::count(params, ',') == 1 && params.find("next") == std::string_view::npos;
    }
  }
  return receiver;
}

// A handler that answers every request (a catch-all "not found") one side
// adds, with a route or middleware the other side adds on the same server
// put after it: the later one is never reached.
void check_terminal_handlers(UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto added = new_lines_of(ctx, [](std::string_view) { return true; });
  const auto& lines = ctx.v[kMerged]->lines;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto t = text::trim(lines[k]);
    bool terminal = false;
    const auto receiver = route_receiver(t, terminal);
    if (!terminal) continue;
    for (std::size_t side : {kLeft, kRight}) {
      const std::size_t other = side == kLeft ? kRight : kLeft;
      if (!added[side].contains(t) || added[other].contains(t)) continue;
      for (std::size_t j = k + 1; j < lines.size(); ++j) {
        const auto later = text::trim(lines[j]);
        bool ends = false;
        if (!added[other].contains(later) || added[side].contains(later) || route_receiver(later, ends) != receiver) continue;
        problems.push_back(fmt::format("the {} side's new '{}' (merged line {}) comes after '{}', which answers every "
                                       "request, so it is never reached; merge it by hand",
                                       kSideNames[other], later, j + 1, t));
        return;
      }
    }
  }
}

// The props a component function takes: the keys its first parameter
// takes apart ("{ title, body }"), or those its body reaches through it
// ("props.title").
std::set<std::string, std::less<>> component_props(const Version& ver, const Unit& u, Language language) {
  const auto sig = signature_of(ver, u, language);
  if (!sig) return {};
  auto keys = destructured_keys(sig->text);
  const auto param = analyzer_detail::ident_prefix(text::trim(sig->text), "_$");
  if (!keys.empty() || param.empty()) return keys;
  const std::string reach = fmt::format("{}.", param);
  for (const auto line : unit_span(ver, u)) {
    for (std::size_t at = line.find(reach); at != std::string_view::npos; at = line.find(reach, at + 1)) {
      if (at > 0 && (word_char(line[at - 1]) || line[at - 1] == '.')) continue;
      const auto key = analyzer_detail::ident_prefix(line.substr(at + reach.size()), "_$");
      if (!key.empty()) keys.emplace(key);
    }
  }
  return keys;
}

// Whether a component named just before `after` in `text` is passed with
// an object literal of its props ("h(Card, { title: 1 })", "render(Card, {
// props: { title } })") that names one of `keys`.
bool passes_props(std::string_view text, std::size_t at, std::size_t after,
                  const std::set<std::string, std::less<>>& keys) {
  const auto before = text::trim_end(text.substr(0, at));
  if (!before.ends_with('(') && !before.ends_with(',')) return false;
  auto rest = text::trim_start(text.substr(after));
  if (!rest.starts_with(',')) return false;
  rest = text::trim_start(rest.substr(1));
  for (int nested = 0; nested < 2 && rest.starts_with('{'); ++nested) {
    const auto given = destructured_keys(rest);
    if (std::ranges::any_of(given, [&](const std::string& k) { return keys.contains(k); })) return true;
    // Test helpers take the props under "props:".
    const std::size_t p = rest.find("props:");
    if (!given.contains("props") || p == std::string_view::npos) return false;
    rest = text::trim_start(rest.substr(p + 6));
  }
  return false;
}

// A component whose props the merged file takes otherwise than one side's
// version (one renamed or dropped), given by that side's new code under
// the name it knew: as an element's attribute or in an object literal.
void check_component_props(UnitCheck& ctx, std::vector<std::string>& problems) {
  const auto& v = ctx.v;
  for (const Unit& now : v[kMerged]->units) {
    if (now.member || now.container || now.assignment || now.name.empty() ||
        !std::isupper(static_cast<unsigned char>(now.name[0])) || ctx.unchanged_in_merged(now))  // both sides' alike
      continue;
    std::optional<std::set<std::string, std::less<>>> merged_props;
    for (std::size_t side : {kLeft, kRight}) {
      const auto it = v[side]->by_key.find(now.key);
      if (it == v[side]->by_key.end() || it->second.size() != 1) continue;
      const Unit& had = v[side]->units[it->second.front()];
      if (std::ranges::equal(unit_span(*v[side], had), unit_span(*v[kMerged], now))) continue;
      if (!merged_props) merged_props = component_props(*v[kMerged], now, ctx.language);
      std::set<std::string, std::less<>> dropped;
      for (const std::string& key : component_props(*v[side], had, ctx.language))
        if (!merged_props->contains(key)) dropped.insert(key);
      if (dropped.empty()) continue;
      const auto& lines = v[side]->lines;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        if (!ctx.inserted_by(side)[k] || !ctx.merged_lines.contains(text::trim(lines[k]))) continue;
        std::string call_text(lines[k]);
        for (std::size_t n = k + 1; n < lines.size() && n < k + 30; ++n) call_text += fmt::format("\n{}", lines[n]);
        for (std::size_t at = name_use(lines[k], now.name, false, false); at != std::string_view::npos;
             at = name_use(lines[k], now.name, false, false, at + 1)) {
          const bool element = at > 0 && lines[k][at - 1] == '<' && sets_attribute(call_text, at, dropped);
          if (!element && !passes_props(call_text, at, at + now.name.size(), dropped)) continue;
          problems.push_back(fmt::format("the {} side's new code gives the {} props its own version takes ({} line "
                                         "{}), but the merged file's takes no longer {}; merge it by hand",
                                         kSideNames[side], now.shown(), kSideNames[side], k + 1, fmt::join(dropped, ", ")));
          return;
        }
      }
    }
  }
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
  if (texts.language() == Language::Unknown) return {};
  base = texts.held(base);
  left = texts.held(left);
  right = texts.held(right);
  merged = texts.held(merged);
  // The four texts are read at once, then the checks run at once, each
  // into a list of its own (on threads only when the texts are large).
  const std::array<std::string_view, 4> all = {base, left, right, merged};
  // Each text's line starts beside its parse, then its units.
  const std::array<std::function<void(std::string_view)>, 2> parts = {
      [&](std::string_view text) { (void)texts.definitions(text); },
      [&](std::string_view text) { (void)starts_of(texts, text); }};
  texts.read_each(all, parts);
  const std::array<std::function<void(std::string_view)>, 1> read = {
      [&](std::string_view text) { read_unit_version(texts, text); }};
  texts.read_each(all, read);
  UnitCheck ctx(texts, base, left, right, merged);
  const bool python = ctx.python;
  const bool scripts = ctx.language == Language::JavaScript || ctx.language == Language::TypeScript;
  const bool structs = ctx.language == Language::Rust || ctx.language == Language::Go;
  const bool typescript = ctx.language == Language::TypeScript;
  enum Check : std::uint8_t {
    kUnits, kCases, kDocstrings, kRemoved, kLocal, kCalls, kForms, kDataclasses, kTyped, kExports, kStructs,
    kContracts, kAbstract, kImports, kKeys, kDirectives, kEnums, kSlots, kOrder, kProps, kFieldOrder, kHandlers,
    kDecorated, kShapes, kChecks
  };
  std::array<std::vector<std::string>, kChecks> found;
  const std::array<std::function<void()>, kChecks> checks = {
      [&] { check_units(ctx, found[kUnits]); },
      [&] { check_case_labels(ctx, found[kCases]); },
      [&] { if (python) check_docstrings(ctx, found[kDocstrings]); },
      [&] { check_removed_names(ctx, found[kRemoved]); },
      [&] { if (python || scripts) check_local_names(ctx, found[kLocal]); },
      [&] { check_calls(ctx, found[kCalls]); },
      [&] { check_calling_forms(ctx, found[kForms]); },
      [&] { if (python) check_dataclass_calls(ctx, found[kDataclasses]); },
      [&] {
        if (!typescript) return;
        check_typed_literals(ctx, found[kTyped]);
        if (found[kTyped].empty()) check_literal_types(ctx, found[kTyped]);
      },
      [&] {
        if (!scripts) return;
        check_default_exports(ctx, found[kExports]);
        if (found[kExports].empty()) check_exclusive_exports(ctx, found[kExports]);
        if (found[kExports].empty()) check_cascade_settings(ctx, found[kExports]);
      },
      [&] { if (structs) check_struct_literals(ctx, found[kStructs]); },
      [&] { if (structs || typescript) check_type_contracts(ctx, found[kContracts]); },
      [&] {
        if (python || typescript) check_abstract_members(ctx, found[kAbstract]);
        if (python && found[kAbstract].empty()) check_subclass_hooks(ctx, found[kAbstract]);
      },
      [&] { check_dropped_imports(ctx, found[kImports]); },
      [&] { if (python || scripts) check_renamed_keys(ctx, found[kKeys]); },
      [&] { if (scripts) check_directives(ctx, found[kDirectives]); },
      [&] { if (python || scripts) check_enum_values(ctx, found[kEnums]); },
      [&] { if (python) check_slots(ctx, found[kSlots]); },
      [&] {
        if (python || scripts || ctx.language == Language::Go) check_joined_order(ctx, found[kOrder]);
        if (scripts && found[kOrder].empty()) check_terminal_handlers(ctx, found[kOrder]);
      },
      [&] { if (scripts) check_component_props(ctx, found[kProps]); },
      [&] { if (python) check_field_order(ctx, found[kFieldOrder]); },
      [&] {
        if (!python) return;
        check_handler_order(ctx, found[kHandlers]);
        if (found[kHandlers].empty()) check_case_order(ctx, found[kHandlers]);
      },
      [&] { if (python) check_decorated_signatures(ctx, found[kDecorated]); },
      [&] {
        if (!python && !scripts) return;
        if (auto fault = new_shape_fault(ctx.language, ctx.v[kBase]->lines, ctx.v[kLeft]->lines, ctx.v[kRight]->lines,
                                         ctx.v[kMerged]->lines);
            !fault.empty())
          found[kShapes].push_back(std::move(fault));
      }};
  texts.read_each(all, {}, checks);
  // In this order; every check but the first five and the imports' counts
  // only while none before it found anything.
  std::vector<std::string> problems;
  for (std::size_t c = 0; c < kChecks; ++c) {
    const bool first_finds_only = c == kCases || (c >= kCalls && c != kImports);
    if (first_finds_only && !problems.empty()) continue;
    problems.insert(problems.end(), found[c].begin(), found[c].end());
  }
  return fmt::format("{}", fmt::join(problems, "; "));
}

}  // namespace zorv
