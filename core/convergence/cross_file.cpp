#include "core/convergence/cross_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/foundation/language.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

constexpr std::size_t kLeft = 0;
constexpr std::size_t kRight = 1;

bool word_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) || c == '_' || c == '$';
}

bool same_text(const std::string* a, const std::string* b) { return a && b ? *a == *b : a == b; }

// `t` without the words of `words` it starts with, in any order.
template <std::size_t N>
std::string_view without_leading(std::string_view t, const std::string_view (&words)[N]) {
  for (bool again = true; again;) {
    again = false;
    for (std::string_view w : words) {
      if (t.starts_with(w)) {
        t.remove_prefix(w.size());
        again = true;
      }
    }
  }
  return t;
}

// Languages whose files reach each other's names: JavaScript and
// TypeScript import one another.
int family(Language language) {
  switch (language) {
    case Language::Python:
      return 1;
    case Language::Go:
      return 2;
    case Language::Rust:
      return 3;
    case Language::JavaScript:
    case Language::TypeScript:
      return 4;
    default:
      return 0;
  }
}

std::string_view directory_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view without_extension(std::string_view name) {
  const std::size_t dot = name.find('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// A line's code with string literals and a trailing comment blanked, so
// that neither a message nor a remark counts as a use. Strings over several
// lines are not followed.
std::string code_of(std::string_view line, bool python) {
  std::string out(line);
  char quote = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (quote) {
      if (c == '\\' && i + 1 < out.size()) {
        out[i] = out[i + 1] = ' ';
        ++i;
        continue;
      }
      if (c == quote) {
        quote = 0;
        continue;
      }
      out[i] = ' ';
      continue;
    }
    if ((python && c == '#') || (!python && c == '/' && i + 1 < out.size() && out[i + 1] == '/')) {
      out.resize(i);
      break;
    }
    if (c == '"' || c == '\'' || c == '`') quote = c;
  }
  return out;
}

// Adds each word of `s` to `out`.
void add_words(std::string_view s, std::unordered_set<std::string>& out) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t end = i;
    while (end < s.size() && word_char(s[end])) ++end;
    if (end > i) out.emplace(s.substr(i, end - i));
    i = std::max(end, i + 1);
  }
}

// Each place `name` stands as a whole word in `code`.
std::vector<std::size_t> word_places(std::string_view code, std::string_view name) {
  std::vector<std::size_t> out;
  for (std::size_t at = code.find(name); at != std::string_view::npos; at = code.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at > 0 && word_char(code[at - 1])) || (end < code.size() && word_char(code[end]))) continue;
    out.push_back(at);
  }
  return out;
}

// A name made of words ("full_name", "fetchProfile"), unlikely to be
// another type's method of the same name.
bool compound_name(std::string_view name) {
  if (name.size() < 6) return false;
  for (std::size_t i = 1; i + 1 < name.size(); ++i) {
    if (name[i] == '_' || (std::islower(static_cast<unsigned char>(name[i - 1])) &&
                           std::isupper(static_cast<unsigned char>(name[i]))))
      return true;
  }
  return false;
}

// The word a use at `at` is reached through ("util" in "util.f" and
// "util::f"); empty for a plain name.
std::string_view qualifier(std::string_view code, std::size_t at) {
  std::size_t end = at;
  if (end >= 1 && code[end - 1] == '.') {
    end -= 1;
  } else if (end >= 2 && code.substr(end - 2, 2) == "::") {
    end -= 2;
  } else {
    return {};
  }
  std::size_t start = end;
  while (start > 0 && word_char(code[start - 1])) --start;
  return code.substr(start, end - start);
}

// How other files name a file: its module (Python, JavaScript, TypeScript,
// Rust) or its package (Go). Empty for a file others do not import by name.
std::string module_name(std::string_view path, Language language, const std::string* text) {
  const std::string_view stem = without_extension(last_component(path));
  const std::string_view parent = last_component(directory_of(path));
  switch (language) {
    case Language::Python:
      return std::string(stem == "__init__" ? parent : stem);
    case Language::JavaScript:
    case Language::TypeScript:
      return std::string(stem == "index" ? parent : stem);
    case Language::Rust:
      if (stem == "lib" || stem == "main") return {};
      return std::string(stem == "mod" ? parent : stem);
    case Language::Go:
      if (text) {
        for (std::string_view line : text::split_lines(*text)) {
          const std::string_view t = text::trim(line);
          if (t.starts_with("package ")) return std::string(text::trim(t.substr(8)));
        }
      }
      return std::string(parent);
    default:
      return {};
  }
}

// A top-level name of one file that one side no longer has there, or
// (`reshaped`) a function it still has whose calls no longer fit: its
// parameters, what it gives back or whether it is async changed.
struct Removed {
  std::string name;
  const ProjectFile* file = nullptr;
  std::string module;
  Language language = Language::Unknown;
  bool reshaped = false;
  bool member = false;  // a method, reached as ".name" on a value
  bool module_gone = false;  // the file itself is gone: `name` is its module
};

// A function's form as its callers meet it: the words before its name
// ("async def", "pub fn", "func (s *S)") without the visibility words, its
// parameters split at top-level commas, and what follows them up to the
// body (a return type; Python's annotations are no part of a call).
struct Signature {
  std::string prefix;
  std::vector<std::string> params;
  std::string returns;
};

std::string squeezed(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::optional<Signature> signature_of(const Definition& d, Language language) {
  const std::string_view text = d.content;
  // The name's first place followed by "(" or "<" (generics) outside a
  // decorator or attribute line.
  std::size_t at = std::string_view::npos;
  for (std::size_t p : word_places(text, d.name)) {
    const std::size_t line_start = text.rfind('\n', p) == std::string_view::npos ? 0 : text.rfind('\n', p) + 1;
    const std::string_view head = text::trim(text.substr(line_start, p - line_start));
    if (head.starts_with("@") || head.starts_with("#[")) continue;
    std::size_t after = p + d.name.size();
    while (after < text.size() && text[after] == ' ') ++after;
    if (after < text.size() && (text[after] == '(' || text[after] == '<')) {
      at = p;
      break;
    }
  }
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t line_start = text.rfind('\n', at) == std::string_view::npos ? 0 : text.rfind('\n', at) + 1;
  Signature sig;
  std::string prefix = squeezed(text.substr(line_start, at - line_start)) + " ";
  for (std::string_view drop : {"export ", "pub(crate) ", "pub ", "public ", "default "}) {
    for (std::size_t k = prefix.find(drop); k != std::string::npos; k = prefix.find(drop)) prefix.erase(k, drop.size());
  }
  sig.prefix = prefix;
  std::size_t open = text.find('(', at);
  if (open == std::string_view::npos) return std::nullopt;
  // Type parameters before the list belong to the form too.
  sig.returns = squeezed(text.substr(at + d.name.size(), open - at - d.name.size()));
  int depth = 0;
  char quote = 0;
  std::string item;
  std::size_t close = std::string_view::npos;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      item += c;
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    if (c == '(' || c == '[' || c == '{' || c == '<') ++depth;
    if ((c == ')' || c == ']' || c == '}' || c == '>') && depth > 0) {
      --depth;
    } else if (c == ')' && depth == 0) {
      close = i;
      break;
    }
    if (c == ',' && depth == 0) {
      sig.params.push_back(squeezed(item));
      item.clear();
      continue;
    }
    item += c;
  }
  if (close == std::string_view::npos) return std::nullopt;
  if (const std::string last = squeezed(item); !last.empty()) sig.params.push_back(last);
  if (language != Language::Python) {
    std::size_t body = text.find_first_of(language == Language::Rust ? "{;" : "{", close);
    if (language == Language::Rust) {
      if (std::size_t where = text.find(" where", close); where < body) body = where;
    }
    sig.returns += "|" + squeezed(text.substr(close + 1, body == std::string_view::npos ? 0 : body - close - 1));
  }
  return sig;
}

// How a class is called: its constructor's parameters (Python's
// `__init__` less `self`, a dataclass's fields in order, a JavaScript or
// TypeScript `constructor`). Absent where the class shows none.
std::optional<Signature> constructor_signature(const Definition& d, Language language) {
  const std::string_view text = d.content;
  const std::string_view ctor = language == Language::Python ? "__init__" : "constructor";
  for (std::size_t at : word_places(text, ctor)) {
    std::size_t after = at + ctor.size();
    while (after < text.size() && text[after] == ' ') ++after;
    if (after >= text.size() || text[after] != '(') continue;
    const std::size_t line_start = text.rfind('\n', at) == std::string_view::npos ? 0 : text.rfind('\n', at) + 1;
    auto sig = signature_of(Definition{std::string(ctor), "function", std::string(text.substr(line_start)), 0, 0}, language);
    if (sig && language == Language::Python && !sig->params.empty()) sig->params.erase(sig->params.begin());
    if (sig) sig->returns.clear();
    return sig;
  }
  if (language != Language::Python || text.find("@dataclass") == std::string_view::npos) return std::nullopt;
  // The fields: "name: type" lines one level into the body, defaults kept.
  Signature sig;
  std::size_t body_indent = std::string_view::npos;
  bool in_body = false;
  for (std::string_view line : text::split_lines(text)) {
    const std::string_view t = text::trim(line);
    if (!in_body) {
      in_body = t.starts_with("class ");
      continue;
    }
    if (t.empty() || t.starts_with("#")) continue;
    const std::size_t indent = line.find_first_not_of(" \t");
    if (body_indent == std::string_view::npos) body_indent = indent;
    if (indent != body_indent) continue;
    if (t.starts_with("def ") || t.starts_with("@") || t.starts_with("class ")) break;
    const std::size_t colon = t.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::ranges::all_of(t.substr(0, colon), word_char)) continue;
    if (t.find("ClassVar") != std::string_view::npos) continue;
    sig.params.push_back(squeezed(t));
  }
  return sig;
}

// The names a Python module assigns at its top level ("TIMEOUT = 5",
// "ROUTES: dict = {}").
std::vector<std::string> python_globals(const std::string& text) {
  std::vector<std::string> out;
  for (std::string_view line : text::split_lines(text)) {
    if (line.empty() || !word_char(line[0]) || std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    std::size_t end = 0;
    while (end < line.size() && word_char(line[end])) ++end;
    const std::string_view rest = text::trim_start(line.substr(end));
    const bool assigns = (rest.starts_with("=") && !rest.starts_with("==")) ||
                         (rest.starts_with(":") && rest.find('=') != std::string_view::npos);
    static constexpr std::string_view kKeywords[] = {"if", "elif", "else", "for", "while", "with", "try",
                                                     "except", "finally", "def", "class", "return", "lambda"};
    if (assigns && std::ranges::find(kKeywords, line.substr(0, end)) == std::end(kKeywords))
      out.emplace_back(line.substr(0, end));
  }
  return out;
}

// Whether a parameter a side added leaves the calls written before it as
// they were: one with a default, "*args", "**kw", "...rest", "name?".
bool optional_param(std::string_view p, Language language) {
  if (p.starts_with("*") || p.starts_with("...") || p.find("...") != std::string_view::npos) return true;
  if (language == Language::Go || language == Language::Rust) return false;
  if (p.find('=') != std::string_view::npos) return true;
  const std::size_t colon = p.find(':');
  return text::trim(p.substr(0, colon)).ends_with("?");
}

// A Python parameter as a call meets it: its name and whether it needs
// an argument ("uid: int" and "uid" alike).
std::string python_param(std::string_view p) {
  const std::size_t end = p.find_first_of(":=");
  return std::string(text::trim(p.substr(0, end))) + (p.find('=') == std::string_view::npos ? "" : "=");
}

// Whether calls written for `was` still fit `now`.
bool calls_still_fit(const Signature& was, const Signature& now, Language language) {
  if (was.prefix != now.prefix || was.returns != now.returns || now.params.size() < was.params.size()) return false;
  for (std::size_t i = 0; i < now.params.size(); ++i) {
    if (i >= was.params.size()) {
      if (!optional_param(now.params[i], language)) return false;
      continue;
    }
    if (now.params[i] == was.params[i]) continue;
    if (language != Language::Python) return false;
    const std::string a = python_param(was.params[i]);
    const std::string b = python_param(now.params[i]);
    // A default given to a parameter that had none keeps every call.
    if (a != b && a + "=" != b) return false;
  }
  return true;
}


// The words of a text's code, strings and comments left out: a name a
// side still writes anywhere (kept under an alias, re-exported or defined
// anew) still resolves.
std::unordered_set<std::string> code_words(std::string_view text, bool python) {
  std::unordered_set<std::string> out;
  for (std::string_view line : text::split_lines(text)) add_words(code_of(line, python), out);
  return out;
}

}  // namespace

// What is read of one side's version of a file, kept by path and the
// hashes of its base and side texts.
struct VersionFacts {
  std::unordered_set<std::string> added_words;  // the code words of its added lines
  std::unordered_set<std::string> base_defines;  // words the base may define
  std::optional<std::vector<Removed>> names;  // file unset
};

struct CrossFileMemo {
  std::unordered_map<std::string, VersionFacts> facts;
};

namespace {

std::vector<Removed> removed_names(const ProjectFile& f, std::size_t side);
std::vector<std::pair<std::size_t, std::string_view>> added_lines(const std::string* base, const std::string& side);
std::unordered_set<std::string> code_words(std::string_view text, bool python);
std::vector<std::string> member_names(const std::string& text, Language language);
std::vector<std::string> python_globals(const std::string& text);

// The words after a definition keyword in a text ("def f", "func (s *S)
// Start", "export async function load"): every name the analyzers could
// find defined, and more, in one pass.
std::unordered_set<std::string> defining_words(const std::string& text) {
  static constexpr std::string_view kLeading[] = {"export ", "default ", "pub(crate) ", "pub ", "public ",
                                                  "async ",  "static ",  "unsafe ",     "extern ", "abstract ", "declare "};
  static constexpr std::string_view kKeywords[] = {"def ",   "class ", "func ",      "fn ",   "function ",
                                                   "struct ", "enum ", "interface ", "type ", "trait ",
                                                   "const ", "let ",  "var "};
  std::unordered_set<std::string> out;
  for (std::string_view line : text::split_lines(text)) {
    const std::string_view t = without_leading(text::trim(line), kLeading);
    for (std::string_view k : kKeywords) {
      if (!t.starts_with(k)) continue;
      std::string_view rest = text::trim_start(t.substr(k.size()));
      if (rest.starts_with("(")) {  // a Go method's receiver
        const std::size_t close = rest.find(')');
        rest = close == std::string_view::npos ? std::string_view() : text::trim_start(rest.substr(close + 1));
      }
      std::size_t end = 0;
      while (end < rest.size() && word_char(rest[end])) ++end;
      if (end > 0) out.emplace(rest.substr(0, end));
      break;
    }
  }
  return out;
}

// The facts of one side's version of a file that side changed; null for
// a file it left alone or one no name reaches across.
VersionFacts* facts_of(const ProjectFile& f, std::size_t side, CrossFileMemo& memo) {
  const std::string* text = side == kLeft ? f.left : f.right;
  if (same_text(f.base, text) || family(language_for_path(f.path)) == 0) return nullptr;
  const std::hash<std::string_view> h;
  const std::string key =
      fmt::format("{}\0{:x}\0{:x}\0{}{}", f.path, f.base ? h(*f.base) : 0, text ? h(*text) : 0, f.base != nullptr, text != nullptr);
  auto [it, fresh] = memo.facts.try_emplace(key);
  if (fresh) {
    if (text) {
      // Strings and comments too: a module is named in one.
      for (const auto& [number, line] : added_lines(f.base, *text)) add_words(line, it->second.added_words);
    }
    if (f.base) {
      it->second.base_defines = defining_words(*f.base);
      if (!text) it->second.base_defines.insert(module_name(f.path, language_for_path(f.path), f.base));
      if (language_for_path(f.path) == Language::Python) {
        for (std::string& g : python_globals(*f.base)) it->second.base_defines.insert(std::move(g));
      }
      for (std::string& m : member_names(*f.base, language_for_path(f.path))) it->second.base_defines.insert(std::move(m));
    }
  }
  return &it->second;
}

std::vector<Removed> remembered_names(const ProjectFile& f, std::size_t side, VersionFacts& facts) {
  if (!facts.names) facts.names = removed_names(f, side);
  std::vector<Removed> out = *facts.names;
  for (Removed& r : out) r.file = &f;
  return out;
}

// The members a text defines, reached as ".name" on a value: methods
// (Python functions in a class body, Go functions with a receiver,
// JavaScript and TypeScript class methods and accessors, Rust functions in
// an impl block) and fields (annotated names of a Python class body, Go
// and Rust struct fields, TypeScript interface and class fields).
std::vector<std::string> member_names(const std::string& text, Language language) {
  static constexpr std::string_view kModifiers[] = {"pub(crate) ", "pub ",     "public ",  "private ",  "protected ",
                                                    "static ",     "async ",   "get ",     "set ",      "readonly ",
                                                    "override ",   "abstract ", "unsafe ", "const ",    "export ",
                                                    "declare ",    "default "};
  static constexpr std::string_view kNotMethods[] = {"if", "for", "while", "switch", "return", "catch", "constructor",
                                                     "function", "super", "new", "await", "typeof"};
  const bool python = language == Language::Python;
  std::vector<std::string> out;
  const auto name_at = [](std::string_view rest) {
    std::size_t end = 0;
    while (end < rest.size() && word_char(rest[end])) ++end;
    return rest.substr(0, end);
  };
  // Python: blocks by indentation, each known as a class or not.
  std::vector<std::pair<std::size_t, bool>> blocks;
  // The brace languages: the depth of each class, impl, struct or
  // interface body open, whether it holds methods, and the depth now.
  struct Body {
    long depth;
    bool methods;
  };
  std::vector<Body> bodies;
  long depth = 0;
  for (std::string_view line : text::split_lines(text)) {
    const std::string code = code_of(line, python);
    std::string_view t = text::trim(code);
    if (t.empty()) continue;
    if (python) {
      const std::size_t indent = code.find_first_not_of(" \t");
      while (!blocks.empty() && blocks.back().first >= indent) blocks.pop_back();
      if (t.starts_with("@")) continue;
      std::string_view d = t.starts_with("async ") ? t.substr(6) : t;
      const bool in_class = !blocks.empty() && blocks.back().second;
      if (d.starts_with("def ") && in_class) {
        if (auto n = name_at(d.substr(4)); !n.empty()) out.emplace_back(n);
      } else if (in_class) {
        const std::string_view n = name_at(t);
        if (!n.empty() && t.substr(n.size()).starts_with(":")) out.emplace_back(n);
      }
      if (t.ends_with(":")) blocks.emplace_back(indent, t.starts_with("class "));
      continue;
    }
    if (language == Language::Go && t.starts_with("func (")) {
      const std::size_t close = t.find(')');
      if (close != std::string_view::npos) {
        if (auto n = name_at(text::trim_start(t.substr(close + 1))); !n.empty()) out.emplace_back(n);
      }
    }
    const std::string_view head = without_leading(t, kModifiers);
    if (!bodies.empty() && depth == bodies.back().depth) {
      std::string_view rest = head;
      const bool rust_fn = language == Language::Rust && rest.starts_with("fn ");
      if (rust_fn) rest.remove_prefix(3);
      if (rest.starts_with("#")) rest.remove_prefix(1);
      const std::string_view n = name_at(rest);
      const std::string_view after = text::trim_start(rest.substr(n.size()));
      const bool method = (after.starts_with("(") || after.starts_with("<")) && language != Language::Go &&
                          (language != Language::Rust || rust_fn);
      // "name: T", "name?: T"; Go's "Name T" ("Name, Other T" too).
      const bool field = language == Language::Go
                             ? !after.empty() && (word_char(after[0]) || after[0] == '*' || after[0] == '[' ||
                                                  after[0] == ',') && n != "func"
                             : (after.starts_with(":") && !after.starts_with("::")) || after.starts_with("?:");
      if (!n.empty() && ((method && bodies.back().methods) || field) &&
          std::ranges::find(kNotMethods, n) == std::end(kNotMethods))
        out.emplace_back(n);
    }
    bool opens = false;
    bool methods = false;
    if (language == Language::Rust) {
      opens = head.starts_with("impl") || head.starts_with("struct ");
      methods = head.starts_with("impl");
    } else if (language == Language::Go) {
      opens = head.starts_with("type ") && head.find(" struct") != std::string_view::npos;
    } else {
      opens = head.starts_with("class ") || head.starts_with("interface ") ||
              (head.find(" class ") != std::string_view::npos);
      methods = true;
    }
    for (char c : code) {
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        --depth;
        while (!bodies.empty() && depth < bodies.back().depth) bodies.pop_back();
      }
    }
    if (opens && code.find('{') != std::string::npos) bodies.push_back({depth, methods});
  }
  return out;
}

std::vector<Removed> removed_names(const ProjectFile& f, std::size_t side) {
  const std::string* text = side == kLeft ? f.left : f.right;
  if (!f.base || (text && *text == *f.base)) return {};
  const Language language = language_for_path(f.path);
  if (family(language) == 0) return {};
  std::string module = module_name(f.path, language, f.base);
  if (module.empty()) return {};
  const bool python = language == Language::Python;
  std::vector<Removed> out;
  std::set<std::string> seen;
  const auto analyzer = analyzer_for_path(f.path);
  std::optional<std::vector<Definition>> now;
  // A file gone takes its module along (a Go package lives on in its
  // other files).
  if (!text && language != Language::Go) out.push_back({module, &f, module, language, false, false, true});
  const std::unordered_set<std::string> words = text ? code_words(*text, python) : std::unordered_set<std::string>();
  for (const Definition& d : analyzer->extract_definitions(*f.base)) {
    const std::string& name = d.name;
    // A Go function with a receiver is a method, followed below.
    if (language == Language::Go && d.content.starts_with("func (")) continue;
    if (name.size() < 2 || !std::ranges::all_of(name, word_char) || !seen.insert(name).second) continue;
    if (!words.contains(name)) {
      out.push_back({name, &f, module, language, false});
      continue;
    }
    // A class is called through its constructor.
    const auto form = [&](const Definition& def) {
      return def.kind == "class" ? constructor_signature(def, language) : signature_of(def, language);
    };
    const auto was = form(d);
    if (!was) continue;
    if (!now) now = analyzer->extract_definitions(*text);
    const auto kept = std::ranges::find(*now, name, &Definition::name);
    if (kept == now->end() || std::ranges::count(*now, name, &Definition::name) != 1) continue;
    const auto is = form(*kept);
    if (is && !calls_still_fit(*was, *is, language)) out.push_back({name, &f, module, language, true});
  }
  if (python) {
    for (const std::string& name : python_globals(*f.base)) {
      if (name.size() < 2 || !seen.insert(name).second || words.contains(name)) continue;
      out.push_back({name, &f, module, language, false});
    }
  }
  // Methods: a dunder or a short name is too common to follow.
  for (const std::string& name : member_names(*f.base, language)) {
    if (name.size() < 3 || name.starts_with("__") || !seen.insert(name).second || words.contains(name)) continue;
    out.push_back({name, &f, module, language, false, true});
  }
  return out;
}

// What a file's imports say of another file's module: the words its names
// are reached through, and whether plain names come from it.
struct Reach {
  bool imported = false;
  std::set<std::string> qualifiers;    // "util", an alias "u"
  std::set<std::string> plain_names;   // names imported bare
  bool everything = false;             // "from util import *", "use util::*"
};

// The words an import binds to a module it names whole: "import x as u",
// "import * as u from", "import u from", "const u = require(".
void add_aliases(std::string_view text, std::set<std::string>& out) {
  const auto word_after = [&](std::size_t at) {
    while (at < text.size() && text[at] == ' ') ++at;
    std::size_t end = at;
    while (end < text.size() && word_char(text[end])) ++end;
    return std::string(text.substr(at, end - at));
  };
  for (std::size_t at = text.find(" as "); at != std::string_view::npos; at = text.find(" as ", at + 1)) {
    if (auto w = word_after(at + 4); !w.empty()) out.insert(w);
  }
  if (const auto t = text::trim(text); t.starts_with("import ") && t.find(" from ") != std::string_view::npos) {
    if (auto w = word_after(t.data() - text.data() + 7); !w.empty() && w != "type") out.insert(w);
  }
  for (std::size_t at = text.find("require("); at != std::string_view::npos; at = text.find("require(", at + 1)) {
    std::size_t eq = text.rfind('=', at);
    if (eq == std::string_view::npos) continue;
    std::size_t end = eq;
    while (end > 0 && text[end - 1] == ' ') --end;
    std::size_t start = end;
    while (start > 0 && word_char(text[start - 1])) --start;
    if (start < end) out.insert(std::string(text.substr(start, end - start)));
  }
}

// Whether an import names the module: its path or dotted name ends in it,
// or (Rust) passes through it; or it imports the module by name from its
// package ("from pkg import util").
bool names_module(const Import& i, std::string_view module, Language language) {
  // "util as u", "a, b": the first module named.
  std::string path = i.module.substr(0, i.module.find_first_of(" \t,"));
  for (char& c : path) {
    if (c == '.' || c == ':' || c == '\\' || c == '"' || c == '\'') c = '/';
  }
  std::vector<std::string_view> parts;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
  }
  // "./util.js" split at dots leaves the extension last.
  if ((language == Language::JavaScript || language == Language::TypeScript) && parts.size() > 1) {
    const std::string_view last = parts.back();
    if (last == "js" || last == "ts" || last == "mjs" || last == "cjs" || last == "jsx" || last == "tsx")
      parts.pop_back();
    if (!parts.empty() && parts.back() == "index") parts.pop_back();
  }
  if (!parts.empty() && parts.back() == module) return true;
  if (language == Language::Rust && std::ranges::find(parts, module) != parts.end()) return true;
  return language == Language::Python && std::ranges::find(i.names, module) != i.names.end();
}

Reach reach_of(const std::vector<Import>& imports, const Removed& r) {
  Reach out;
  out.qualifiers.insert(r.module);
  for (const Import& i : imports) {
    if (!names_module(i, r.module, r.language)) continue;
    out.imported = true;
    add_aliases(i.text, out.qualifiers);
    for (const std::string& n : i.names) out.plain_names.insert(n.substr(0, n.find(' ')));
    if (i.text.find('*') != std::string::npos && i.text.find(" as ") == std::string::npos) out.everything = true;
  }
  return out;
}

// The lines of `side` that `base` does not hold as often (every line of a
// new file), with their numbers from 1.
std::vector<std::pair<std::size_t, std::string_view>> added_lines(const std::string* base, const std::string& side) {
  std::map<std::string_view, long> count;
  if (base) {
    for (std::string_view line : text::split_lines(*base)) ++count[text::trim(line)];
  }
  std::vector<std::pair<std::size_t, std::string_view>> out;
  std::size_t number = 0;
  for (std::string_view line : text::split_lines(side)) {
    ++number;
    const std::string_view t = text::trim(line);
    if (t.empty()) continue;
    if (auto it = count.find(t); it != count.end() && it->second > 0) {
      --it->second;
      continue;
    }
    out.emplace_back(number, line);
  }
  return out;
}

// Where one side's new code of `g` uses a name in `removed`: the problem,
// or nothing.
std::optional<CrossFileProblem> new_use(const ProjectFile& g, std::size_t side, const std::vector<Removed>& removed,
                                        const std::array<std::string_view, 2>& labels) {
  const std::string* text = side == kLeft ? g.left : g.right;
  if (!text || (g.base && *text == *g.base)) return std::nullopt;
  const Language language = language_for_path(g.path);
  const int fam = family(language);
  if (fam == 0) return std::nullopt;
  const auto analyzer = analyzer_for_path(g.path);
  std::optional<std::vector<Import>> imports;
  std::optional<std::set<std::string>> own;
  const auto added = added_lines(g.base, *text);
  const bool python = language == Language::Python;
  for (const Removed& r : removed) {
    if (r.file->path == g.path || family(r.language) != fam) continue;
    // Go code reaches its own package's names bare.
    const bool same_package = language == Language::Go && directory_of(r.file->path) == directory_of(g.path) &&
                              module_name(g.path, language, text) == r.module;
    std::optional<Reach> reach;
    for (const auto& [number, line] : added) {
      if (line.find(r.name) == std::string_view::npos) continue;
      // A module is named in a string ("./util") as often as not.
      const std::string code = r.module_gone ? std::string(line) : code_of(line, python);
      for (std::size_t at : word_places(code, r.name)) {
        if (!imports) imports = analyzer->extract_imports(*text);
        if (!reach) reach = reach_of(*imports, r);
        const std::string_view q = qualifier(code, at);
        bool reaches = false;
        if (r.module_gone) {
          // An import of the module names it; so does a path through it.
          const std::string_view t = text::trim(code);
          reaches = reach->imported && (t.starts_with("import ") || t.starts_with("from ") || t.starts_with("use ") ||
                                        t.starts_with("export ") || code.find("require(") != std::string::npos ||
                                        code.find("import(") != std::string::npos);
        } else if (r.member) {
          // A method is reached on a value of its class, from code that
          // reaches the file, or by a name too particular to be another's.
          reaches = at > 0 && code[at - 1] == '.' && (reach->imported || same_package || compound_name(r.name));
        } else if (q.empty()) {
          if (!own) {
            own.emplace();
            for (const Definition& d : analyzer->extract_definitions(*text)) own->insert(d.name);
          }
          reaches = !own->contains(r.name) &&
                    (same_package || reach->plain_names.contains(r.name) || (reach->imported && reach->everything));
        } else {
          // Rust paths need no import ("crate::util::f"); the others
          // reach a module through one.
          reaches = reach->qualifiers.contains(std::string(q)) &&
                    (reach->imported || language == Language::Rust);
        }
        if (!reaches) continue;
        const std::size_t other = side == kLeft ? kRight : kLeft;
        if (r.reshaped) {
          // Only a call meets the new form; an import or a reference
          // passed on does not show how it is called.
          std::size_t after = at + r.name.size();
          while (after < code.size() && code[after] == ' ') ++after;
          if (after >= code.size() || (code[after] != '(' && code[after] != '<' && code[after] != '!')) continue;
          return CrossFileProblem{
              g.path, fmt::format("new code of {} in '{}' (line {}) calls '{}' from '{}', whose form {} changed there "
                                  "(its parameters, what it gives back or whether it is async): merge by hand, "
                                  "fitting the call to the new form",
                                  labels[side], g.path, number, r.name, r.file->path, labels[other])};
        }
        if (r.module_gone) {
          return CrossFileProblem{
              g.path, fmt::format("new code of {} in '{}' (line {}) imports '{}', whose file '{}' {} moved or removed: "
                                  "merge by hand, importing what now holds it",
                                  labels[side], g.path, number, r.name, r.file->path, labels[other])};
        }
        return CrossFileProblem{
            g.path, fmt::format("new code of {} in '{}' (line {}) uses {}'{}' from '{}', which {} renamed or removed "
                                "there: merge by hand, updating the use or keeping the name",
                                labels[side], g.path, number, r.member ? "the member " : "", r.name, r.file->path,
                                labels[other])};
      }
    }
  }
  return std::nullopt;
}

// What a Go file's text defines at its top level, as its package names
// it ("Name" for a function or type, "Type.Name" for a method), and the
// package it declares.
struct GoDefinitions {
  std::string package;
  std::vector<std::string> names;
};

std::string_view go_leading_name(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && word_char(s[n])) ++n;
  return s.substr(0, n);
}

GoDefinitions go_definitions(const std::string* text) {
  GoDefinitions out;
  if (!text) return out;
  for (std::string_view line : text::split_lines(*text)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (out.package.empty() && line.starts_with("package ")) out.package = go_leading_name(line.substr(8));
    if (line.starts_with("type ")) {
      const std::string_view name = go_leading_name(line.substr(5));
      if (!name.empty() && name != "_") out.names.emplace_back(name);
      continue;
    }
    if (!line.starts_with("func ")) continue;
    std::string_view rest = line.substr(5);
    std::string receiver;
    if (rest.starts_with('(')) {
      // "(s *Server)", "(Server)", "(l *List[T])": the type's name.
      const std::size_t close = rest.find(')');
      if (close == std::string_view::npos) continue;
      std::string_view type = text::trim(rest.substr(1, close - 1));
      if (const std::size_t space = type.rfind(' '); space != std::string_view::npos) type = type.substr(space + 1);
      while (type.starts_with('*')) type.remove_prefix(1);
      receiver = fmt::format("{}.", go_leading_name(type));
      rest = text::trim_start(rest.substr(close + 1));
    }
    const std::string_view name = go_leading_name(rest);
    // "init" may stand in every file; "_" names nothing.
    if (!name.empty() && name != "_" && !(receiver.empty() && name == "init")) out.names.push_back(receiver + std::string(name));
  }
  return out;
}

// Names both sides newly define in one Go package, each in another file:
// every file merges apart, and the package then defines the name twice and
// does not build. One problem for the right side's file of each such name.
std::vector<CrossFileProblem> defined_twice(const std::vector<ProjectFile>& files,
                                            const std::array<std::string_view, 2>& labels) {
  std::map<std::string_view, std::size_t> per_directory;
  for (const ProjectFile& f : files) {
    if (language_for_path(f.path) == Language::Go) ++per_directory[directory_of(f.path)];
  }
  if (std::ranges::none_of(per_directory, [](const auto& d) { return d.second > 1; })) return {};
  // By directory, package and name: the files each side adds it in.
  std::map<std::tuple<std::string_view, std::string, std::string>, std::array<std::vector<std::size_t>, 2>> added;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ProjectFile& f = files[i];
    if (language_for_path(f.path) != Language::Go || per_directory[directory_of(f.path)] < 2) continue;
    const GoDefinitions base = go_definitions(f.base);
    for (std::size_t side : {kLeft, kRight}) {
      const std::string* text = side == kLeft ? f.left : f.right;
      if (!text || same_text(text, f.base)) continue;
      GoDefinitions now = go_definitions(text);
      for (const std::string& name : now.names) {
        if (std::ranges::count(now.names, name) > std::ranges::count(base.names, name))
          added[{directory_of(f.path), now.package, name}][side].push_back(i);
      }
    }
  }
  std::vector<CrossFileProblem> out;
  for (const auto& [key, by] : added) {
    for (std::size_t r : by[kRight]) {
      const auto l = std::ranges::find_if(by[kLeft], [&](std::size_t i) { return i != r; });
      if (l == by[kLeft].end() || std::ranges::find(out, files[r].path, &CrossFileProblem::path) != out.end()) continue;
      out.push_back({files[r].path,
                     fmt::format("{} defines '{}' in {} and {} defines it in {}, one package: it would be defined "
                                 "twice; merge them by hand",
                                 labels[kLeft], std::get<2>(key), files[*l].path, labels[kRight], files[r].path)});
    }
  }
  return out;
}

}  // namespace

bool reaches_across_files(std::string_view path) { return family(language_for_path(path)) != 0; }

std::shared_ptr<CrossFileMemo> make_cross_file_memo() { return std::make_shared<CrossFileMemo>(); }

std::vector<CrossFileProblem> cross_file_problems(const std::vector<ProjectFile>& files,
                                                  std::string_view left_label, std::string_view right_label,
                                                  CrossFileMemo* memo) {
  CrossFileMemo local;
  if (!memo) memo = &local;
  std::vector<std::array<VersionFacts*, 2>> facts;
  facts.reserve(files.size());
  // The words each side's new code holds anywhere: a file's names need
  // reading only where the other side's new code writes one of them.
  std::array<std::unordered_set<std::string_view>, 2> added;
  for (const ProjectFile& f : files) {
    facts.push_back({facts_of(f, kLeft, *memo), facts_of(f, kRight, *memo)});
    for (std::size_t side : {kLeft, kRight}) {
      if (facts.back()[side]) added[side].insert(facts.back()[side]->added_words.begin(), facts.back()[side]->added_words.end());
    }
  }
  std::array<std::vector<Removed>, 2> removed;
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (std::size_t side : {kLeft, kRight}) {
      VersionFacts* known = facts[i][side];
      const std::size_t other = side == kLeft ? kRight : kLeft;
      if (!known || !files[i].base ||
          std::ranges::none_of(known->base_defines, [&](const std::string& w) { return added[other].contains(w); }))
        continue;
      // The other side keeping the name there, unchanged file or not, is
      // no help: the merge takes the file from the side that removed it
      // or merges the removal in.
      auto names = remembered_names(files[i], side, *known);
      removed[side].insert(removed[side].end(), names.begin(), names.end());
    }
  }
  const std::array<std::string_view, 2> labels{left_label, right_label};
  std::vector<CrossFileProblem> out = defined_twice(files, labels);
  if (removed[kLeft].empty() && removed[kRight].empty()) return out;
  for (const ProjectFile& g : files) {
    if (std::ranges::find(out, g.path, &CrossFileProblem::path) != out.end()) continue;
    for (std::size_t side : {kLeft, kRight}) {
      const std::size_t other = side == kLeft ? kRight : kLeft;
      if (removed[other].empty()) continue;
      if (auto p = new_use(g, side, removed[other], labels)) {
        out.push_back(std::move(*p));
        break;
      }
    }
  }
  return out;
}

}  // namespace zorv
