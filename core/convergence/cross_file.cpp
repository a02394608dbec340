#include "core/convergence/cross_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/code_text.hpp"
#include "core/convergence/cross_file_brace.hpp"
#include "core/convergence/file_references.hpp"
#include "core/convergence/migrations.hpp"
#include "core/convergence/package_names.hpp"
#include "core/convergence/pytest_fixtures.hpp"
#include "core/convergence/star_exports.hpp"
#include "core/foundation/language.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

constexpr std::size_t kLeft = 0;
constexpr std::size_t kRight = 1;

using brace::add_words;
using brace::compound_name;
using brace::word_char;
using brace::word_places;
using text::added_lines;

bool same_text(const std::string* a, const std::string* b) { return a && b ? *a == *b : a == b; }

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

std::string_view without_extension(std::string_view name) {
  const std::size_t dot = name.find('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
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
  const std::string_view stem = without_extension(path_file_name(path));
  const std::string_view parent = path_file_name(path_directory(path));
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
  // A function kept with its parameters whose result changed shape: what
  // it gave back before and gives now.
  char gave = 0;
  char gives = 0;
};

// The shapes a function's result can be seen to have, told by its return
// statements: a mapping ("{'k': v}", an object literal), a sequence (a
// tuple, a list, an array), an object of a class; 0 where the returns
// disagree or show nothing.
constexpr char kMapping = 'm';
constexpr char kSequence = 's';
constexpr char kObject = 'o';

// A Python class's shape as a result, by its definition in `file`: a
// mapping where it derives from one (a TypedDict), unknown where the file
// does not define it.
char python_class_shape(std::string_view file, std::string_view name) {
  for (std::string_view line : text::split_lines(file)) {
    if (!line.starts_with("class ")) continue;
    const std::string_view rest = text::trim_start(line.substr(6));
    if (!rest.starts_with(name) || (rest.size() > name.size() && word_char(rest[name.size()]))) continue;
    for (std::string_view base : {"dict", "Dict", "Mapping", "TypedDict", "UserDict"}) {
      if (!word_places(rest.substr(name.size()), base).empty()) return kMapping;
    }
    return kObject;
  }
  return 0;
}

char shape_of_expression(std::string_view e, bool python, std::string_view file) {
  e = text::trim(e);
  while (e.ends_with(";")) e = text::trim_end(e.substr(0, e.size() - 1));
  if (e.empty()) return 0;
  int depth = 0;
  bool comma = false;
  bool colon = false;
  for (std::size_t i = 0; i < e.size(); ++i) {
    const char c = e[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (depth == 0 && c == ',') comma = true;
    if (depth == 1 && c == ':' && e[0] == '{') colon = true;
  }
  if (python && comma) return kSequence;  // "return a, b"
  if (e[0] == '{') return python ? (colon || e == "{}" ? kMapping : 0) : kMapping;
  if (e[0] == '[') return kSequence;
  if (python && e[0] == '(' && e.size() > 2) {
    // "(a, b)", not "(a)".
    const std::size_t close = e.rfind(')');
    return close == e.size() - 1 && e.substr(1, close - 1).find(',') != std::string_view::npos ? kSequence : 0;
  }
  if (python && e.starts_with("dict(")) return kMapping;
  std::string_view head = e;
  if (!python && head.starts_with("new ")) head = text::trim_start(head.substr(4));
  std::size_t end = 0;
  while (end < head.size() && (word_char(head[end]) || head[end] == '.')) ++end;
  const std::string_view called = head.substr(0, end);
  const std::string_view last = called.substr(called.rfind('.') == std::string_view::npos ? 0 : called.rfind('.') + 1);
  if (end < head.size() && head[end] == '(' && !last.empty() && std::isupper(static_cast<unsigned char>(last[0])) &&
      (python || e.starts_with("new ")))
    return python ? python_class_shape(file, last) : kObject;
  return 0;
}

char result_shape(const std::string& body, Language language, Lexis lexis, std::string_view file) {
  const bool python = language == Language::Python;
  char shape = 0;
  const CodeText code = code_text(body, lexis);
  for (std::size_t k = 0; k < code.size(); ++k) {
    const std::string_view t = text::trim(code.line(k));
    if (!t.starts_with("return ")) continue;
    const std::string_view e = text::trim(t.substr(7));
    if (e == "None" || e == "null" || e == "undefined" || e == "None;" || e == "null;" || e == "undefined;") continue;
    const char here = shape_of_expression(e, python, file);
    if (here == 0 || (shape && shape != here)) return 0;
    shape = here;
  }
  return shape;
}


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

// The form read from `code`, the code of `text` up to some line: none
// when it is not there, `cut` when the code ended before the form did.
std::optional<Signature> form_at(std::string_view text, std::string_view code, std::size_t at, const Definition& d,
                                 Language language, bool& cut) {
  cut = false;
  const std::size_t line_start = text.rfind('\n', at) == std::string_view::npos ? 0 : text.rfind('\n', at) + 1;
  Signature sig;
  std::string prefix = squeezed(text.substr(line_start, at - line_start)) + " ";
  for (std::string_view drop : {"export ", "pub(crate) ", "pub ", "public ", "default "}) {
    for (std::size_t k = prefix.find(drop); k != std::string::npos; k = prefix.find(drop)) prefix.erase(k, drop.size());
  }
  sig.prefix = prefix;
  std::size_t open = code.find('(', at);
  cut = open == std::string_view::npos;
  if (open == std::string_view::npos) return std::nullopt;
  // Type parameters before the list belong to the form too.
  sig.returns = squeezed(text.substr(at + d.name.size(), open - at - d.name.size()));
  int depth = 0;
  std::string item;
  std::size_t close = std::string_view::npos;
  for (std::size_t i = open + 1; i < code.size(); ++i) {
    const char c = code[i];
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
    item += text[i];
  }
  cut = close == std::string_view::npos;
  if (close == std::string_view::npos) return std::nullopt;
  if (const std::string last = squeezed(item); !last.empty()) sig.params.push_back(last);
  if (language != Language::Python) {
    std::size_t body = code.find_first_of(language == Language::Rust ? "{;" : "{", close);
    cut = body == std::string_view::npos;
    if (language == Language::Rust) {
      if (std::size_t where = text.find(" where", close); where < body) body = where;
    }
    sig.returns += "|" + squeezed(text.substr(close + 1, body == std::string_view::npos ? 0 : body - close - 1));
  }
  return sig;
}

std::optional<Signature> signature_of(const Definition& d, Language language, Lexis lexis) {
  // The brackets and commas that shape the form are read from the code, so
  // that a default "it's" or a lifetime &'a splits nothing; the parameters'
  // words from the text itself.
  std::string plain;
  if (d.content.find('\r') != std::string::npos) std::ranges::remove_copy(d.content, std::back_inserter(plain), '\r');
  const std::string_view text = plain.empty() ? std::string_view(d.content) : std::string_view(plain);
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
  // The form ends at the body's opening, mostly a line or two past the
  // name: the code is read that far, and further only when the form goes
  // on, rather than through a whole class body.
  for (std::size_t lines = 4;; lines *= 4) {
    std::size_t end = at;
    for (std::size_t n = 0; n < lines && end != std::string_view::npos; ++n) end = text.find('\n', end + 1);
    const std::string_view part = end == std::string_view::npos ? text : text.substr(0, end);
    const CodeText code = code_text(part, lexis);
    bool cut = false;
    auto sig = form_at(text, code.code, at, d, language, cut);
    if (!cut || part.size() == text.size()) return sig;
  }
}

// How a class is called: its constructor's parameters (Python's
// `__init__` less `self`, a dataclass's fields in order, a JavaScript or
// TypeScript `constructor`). Absent where the class shows none.
std::optional<Signature> constructor_signature(const Definition& d, Language language, Lexis lexis) {
  const std::string_view text = d.content;
  const std::string_view ctor = language == Language::Python ? "__init__" : "constructor";
  for (std::size_t at : word_places(text, ctor)) {
    std::size_t after = at + ctor.size();
    while (after < text.size() && text[after] == ' ') ++after;
    if (after >= text.size() || text[after] != '(') continue;
    const std::size_t line_start = text.rfind('\n', at) == std::string_view::npos ? 0 : text.rfind('\n', at) + 1;
    auto sig = signature_of(Definition{std::string(ctor), "function", std::string(text.substr(line_start)), 0, 0}, language, lexis);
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
std::unordered_set<std::string> code_words(std::string_view text, std::string_view path) {
  std::unordered_set<std::string> out;
  add_words(code_text(text, lexis_for_path(path)).code, out);
  return out;
}

}  // namespace

// What is read of one side's version of a file, kept by path and the
// hashes of its base and side texts.
struct VersionFacts {
  std::unordered_set<std::string> added_words;  // the code words of its added lines
  // Words the base may define: kept once per base text, shared by every
  // side's version of it.
  std::shared_ptr<const std::unordered_set<std::string>> base_defines;
  std::string module;  // the file's module, when the side deleted it
  std::optional<std::vector<Removed>> names;  // file unset
  std::optional<std::vector<brace::Gone>> gone;  // the brace languages' names
};

struct CrossFileMemo {
  std::unordered_map<std::string, VersionFacts> facts;
  std::unordered_map<std::string, std::shared_ptr<const std::unordered_set<std::string>>> base_words;
};

namespace {

std::vector<Removed> removed_names(const ProjectFile& f, std::size_t side);
std::unordered_set<std::string> code_words(std::string_view text, std::string_view path);
std::vector<std::string> member_names(const std::string& text, Language language, Lexis lexis);
std::vector<std::string> python_globals(const std::string& text);

// The words after a definition keyword in a text ("def f", "func (s *S)
// Start", "export async function load"): every name the analyzers could
// find defined, and more, in one pass.
std::unordered_set<std::string> defining_words(const std::string& text) {
  static constexpr std::string_view kLeading[] = {"export", "default", "pub(crate)", "pub", "public",
                                                  "async",  "static",  "unsafe",     "extern", "abstract", "declare"};
  static constexpr std::string_view kKeywords[] = {"def ",   "class ", "func ",      "fn ",   "function ",
                                                   "struct ", "enum ", "interface ", "type ", "trait ",
                                                   "const ", "let ",  "var "};
  std::unordered_set<std::string> out;
  for (std::string_view line : text::split_lines(text)) {
    const std::string_view t = text::without_leading_words(text::trim(line), kLeading);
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
// The words a file's base text may define, for facts_of.
std::unordered_set<std::string> base_words_of(const ProjectFile& f, bool braces) {
  if (braces) return brace::defined_words(f.path, *f.base);
  std::unordered_set<std::string> out = defining_words(*f.base);
  if (language_for_path(f.path) == Language::Python) {
    for (std::string& g : python_globals(*f.base)) out.insert(std::move(g));
  }
  for (std::string& m : member_names(*f.base, language_for_path(f.path), lexis_for_path(f.path))) out.insert(std::move(m));
  return out;
}

VersionFacts* facts_of(const ProjectFile& f, std::size_t side, CrossFileMemo& memo) {
  const std::string* text = side == kLeft ? f.left : f.right;
  const bool braces = brace::family_of(f.path) != 0;
  if (same_text(f.base, text) || (family(language_for_path(f.path)) == 0 && !braces)) return nullptr;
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
      auto& words = memo.base_words[fmt::format("{}\0{:x}", f.path, h(*f.base))];
      if (!words) words = std::make_shared<const std::unordered_set<std::string>>(base_words_of(f, braces));
      it->second.base_defines = words;
      if (!text && !braces) it->second.module = module_name(f.path, language_for_path(f.path), f.base);
    }
  }
  return &it->second;
}

const std::vector<brace::Gone>& remembered_gone(const ProjectFile& f, std::size_t side, VersionFacts& facts) {
  if (!facts.gone) facts.gone = brace::gone_names(f.path, *f.base, side == kLeft ? f.left : f.right);
  return *facts.gone;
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
std::vector<std::string> member_names(const std::string& text, Language language, Lexis lexis) {
  static constexpr std::string_view kModifiers[] = {"pub(crate)", "pub",     "public",  "private",  "protected",
                                                    "static",     "async",   "get",     "set",      "readonly",
                                                    "override",   "abstract", "unsafe", "const",    "export",
                                                    "declare",    "default"};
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
  const CodeText lines = code_text(text, lexis);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view code = lines.line(k);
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
    const std::string_view head = text::without_leading_words(t, kModifiers);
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
  const Lexis lexis = lexis_for(language, f.path);
  std::optional<std::vector<Definition>> now;
  // A file gone takes its module along (a Go package lives on in its
  // other files).
  if (!text && language != Language::Go) out.push_back({module, &f, module, language, false, false, true});
  const std::unordered_set<std::string> words = text ? code_words(*text, f.path) : std::unordered_set<std::string>();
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
      return def.kind == "class" ? constructor_signature(def, language, lexis) : signature_of(def, language, lexis);
    };
    const auto was = form(d);
    if (!was) continue;
    if (!now) now = analyzer->extract_definitions(*text);
    const auto kept = std::ranges::find(*now, name, &Definition::name);
    if (kept == now->end() || std::ranges::count(*now, name, &Definition::name) != 1) continue;
    const auto is = form(*kept);
    if (!is) continue;
    if (!calls_still_fit(*was, *is, language)) {
      out.push_back({name, &f, module, language, true});
    } else if (d.kind != "class" && (python || family(language) == family(Language::JavaScript))) {
      const char gave = result_shape(d.content, language, lexis, *f.base);
      const char gives = gave ? result_shape(kept->content, language, lexis, *text) : 0;
      if (gives && gives != gave) out.push_back({name, &f, module, language, false, false, false, gave, gives});
    }
  }
  if (python) {
    for (const std::string& name : python_globals(*f.base)) {
      if (name.size() < 2 || !seen.insert(name).second || words.contains(name)) continue;
      out.push_back({name, &f, module, language, false});
    }
  }
  // Methods: a dunder or a short name is too common to follow.
  for (const std::string& name : member_names(*f.base, language, lexis)) {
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
enum class Change : std::uint8_t { Removed, Reshaped, FileGone, Result };

// Whether the call of `r` at `at` in `code` uses its result as the shape
// it had, which the new shape breaks: a key looked up ("r(x)['k']", "d =
// r(x)" then "d['k']" in the added lines, ".get(") where a mapping became
// a sequence or an object; an unpacking ("a, b = r(x)", "const [a, b] =")
// or an index ("r(x)[0]") where a sequence became a mapping; JavaScript's
// "const { a } = r(x)" where an object literal became an array.
bool meets_old_shape(std::string_view code, std::size_t at, const Removed& r,
                     const std::vector<std::pair<std::size_t, std::string_view>>& added, const CodeText& side,
                     bool python) {
  std::size_t open = at + r.name.size();
  while (open < code.size() && code[open] == ' ') ++open;
  if (open >= code.size() || code[open] != '(') return false;
  int depth = 0;
  std::size_t close = open;
  for (; close < code.size(); ++close) {
    if (code[close] == '(') ++depth;
    if (code[close] == ')' && --depth == 0) break;
  }
  if (close >= code.size()) return false;
  // The blanked code keeps a string's quotes: "['" is a key.
  const std::string_view after = text::trim_start(code.substr(close + 1));
  const bool key = after.starts_with("[\"") || after.starts_with("['") || (python && after.starts_with(".get("));
  const bool index = after.starts_with("[") && after.size() > 1 && std::isdigit(static_cast<unsigned char>(after[1]));
  std::size_t start = at;
  while (start > 0 && (word_char(code[start - 1]) || code[start - 1] == '.')) --start;
  std::string_view target = text::trim_end(code.substr(0, start));
  if (!python && target.ends_with("await")) target = text::trim_end(target.substr(0, target.size() - 5));
  const bool assigned = target.ends_with("=") && !target.ends_with("==") && !target.ends_with("!=") &&
                        !target.ends_with("<=") && !target.ends_with(">=");
  if (assigned) target = text::trim(target.substr(0, target.size() - 1));
  for (std::string_view k : {"const ", "let ", "var "}) {
    if (target.starts_with(k)) target = text::trim_start(target.substr(k.size()));
  }
  if (r.gave == kMapping) {
    // JavaScript reads an object's members by key too.
    if (key) return python || r.gives == kSequence;
    if (!python && assigned && target.starts_with("{")) return r.gives == kSequence;
    if (!assigned || target.empty() || !std::ranges::all_of(target, word_char)) return false;
    // The value kept in a name, looked up by key in the new lines.
    const std::string held(target);
    for (const auto& [number, line] : added) {
      const std::string_view c = side.line(number - 1);
      for (std::size_t p : word_places(c, held)) {
        const std::string_view rest = c.substr(p + held.size());
        if (rest.starts_with("[\"") || rest.starts_with("['") || (python && rest.starts_with(".get("))) return true;
      }
    }
    return false;
  }
  if (r.gave == kSequence && r.gives == kMapping) {
    if (index) return true;
    if (!assigned) return false;
    if (python) return target.find(',') != std::string_view::npos && !target.starts_with("(") && target.find('[') == std::string_view::npos;
    return target.starts_with("[");
  }
  return false;
}

// The problem of a use at line `number` of `path` by the side `user` of
// `name` from `from`, which side `changer` took away or reshaped.
CrossFileProblem problem(Change change, const std::string& path, std::string_view user, std::string_view changer,
                         std::size_t number, const std::string& name, const std::string& from, bool member) {
  switch (change) {
    case Change::Reshaped:
      return {path, fmt::format("new code of {} in '{}' (line {}) calls '{}' from '{}', whose form {} changed there "
                                "(its parameters, what it gives back or whether it is async): merge by hand, "
                                "fitting the call to the new form",
                                user, path, number, name, from, changer)};
    case Change::Result:
      return {path, fmt::format("new code of {} in '{}' (line {}) uses what '{}' from '{}' gives back in the shape "
                                "{} changed there (a mapping, a sequence or an object now another): merge by hand, "
                                "fitting the use to the new result",
                                user, path, number, name, from, changer)};
    case Change::FileGone:
      return {path, fmt::format("new code of {} in '{}' (line {}) imports '{}', whose file '{}' {} moved or removed: "
                                "merge by hand, importing what now holds it",
                                user, path, number, name, from, changer)};
    case Change::Removed:
      break;
  }
  return {path, fmt::format("new code of {} in '{}' (line {}) uses {}'{}' from '{}', which {} renamed or removed "
                            "there: merge by hand, updating the use or keeping the name",
                            user, path, number, member ? "the member " : "", name, from, changer)};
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
  std::optional<CodeText> code_lines;  // read at the first line that may use a name
  for (const Removed& r : removed) {
    if (r.file->path == g.path || family(r.language) != fam) continue;
    // Go code reaches its own package's names bare.
    const bool same_package = language == Language::Go && path_directory(r.file->path) == path_directory(g.path) &&
                              module_name(g.path, language, text) == r.module;
    std::optional<Reach> reach;
    for (const auto& [number, line] : added) {
      if (line.find(r.name) == std::string_view::npos) continue;
      // A module is named in a string ("./util") as often as not.
      if (!code_lines) code_lines = code_text(*text, lexis_for_path(g.path));
      const std::string_view code = r.module_gone ? line : code_lines->line(number - 1);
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
        if (r.gave) {
          if (!meets_old_shape(code, at, r, added, *code_lines, python)) continue;
          return problem(Change::Result, g.path, labels[side], labels[other], number, r.name, r.file->path, false);
        }
        if (r.reshaped) {
          // Only a call meets the new form; an import or a reference
          // passed on does not show how it is called.
          std::size_t after = at + r.name.size();
          while (after < code.size() && code[after] == ' ') ++after;
          if (after >= code.size() || (code[after] != '(' && code[after] != '<' && code[after] != '!')) continue;
          return problem(Change::Reshaped, g.path, labels[side], labels[other], number, r.name, r.file->path, false);
        }
        return problem(r.module_gone ? Change::FileGone : Change::Removed, g.path, labels[side], labels[other], number,
                       r.name, r.file->path, r.member);
      }
    }
  }
  return std::nullopt;
}

// The same for a file of the brace languages.
std::optional<CrossFileProblem> brace_use(const ProjectFile& g, std::size_t side, const std::vector<brace::Gone>& gone,
                                          const std::array<std::string_view, 2>& labels) {
  const std::string* text = side == kLeft ? g.left : g.right;
  if (gone.empty() || !text || (g.base && *text == *g.base)) return std::nullopt;
  const auto use = brace::new_use(g.path, *text, added_lines(g.base, *text), gone);
  if (!use) return std::nullopt;
  const brace::Gone& n = gone[use->gone];
  const Change change = n.kind == brace::Kind::File ? Change::FileGone : n.broken ? Change::Reshaped : Change::Removed;
  const bool member = !n.owner.empty() && n.kind != brace::Kind::Ctor;
  return problem(change, g.path, labels[side], labels[side == kLeft ? kRight : kLeft], use->line,
                 member ? n.owner + "." + n.name : n.name, n.path, member);
}

}  // namespace

std::shared_ptr<CrossFileMemo> make_cross_file_memo() { return std::make_shared<CrossFileMemo>(); }

namespace {

std::vector<CrossFileProblem> removed_name_problems(const std::vector<ProjectFile>& files,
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
  std::array<std::vector<brace::Gone>, 2> gone;
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (std::size_t side : {kLeft, kRight}) {
      VersionFacts* known = facts[i][side];
      const std::size_t other = side == kLeft ? kRight : kLeft;
      if (!known || !files[i].base ||
          (std::ranges::none_of(*known->base_defines, [&](const std::string& w) { return added[other].contains(w); }) &&
           !added[other].contains(known->module)))
        continue;
      // The other side keeping the name there, unchanged file or not, is
      // no help: the merge takes the file from the side that removed it
      // or merges the removal in.
      if (brace::family_of(files[i].path) != 0) {
        const auto& names = remembered_gone(files[i], side, *known);
        gone[side].insert(gone[side].end(), names.begin(), names.end());
        continue;
      }
      auto names = remembered_names(files[i], side, *known);
      removed[side].insert(removed[side].end(), names.begin(), names.end());
    }
  }
  for (std::size_t side : {kLeft, kRight}) {
    if (gone[side].empty()) continue;
    std::vector<std::pair<std::string_view, const std::string*>> versions;
    for (const ProjectFile& f : files) versions.emplace_back(f.path, side == kLeft ? f.left : f.right);
    brace::drop_moved(gone[side], versions);
  }
  std::vector<CrossFileProblem> out;
  if (removed[kLeft].empty() && removed[kRight].empty() && gone[kLeft].empty() && gone[kRight].empty()) return out;
  const std::array<std::string_view, 2> labels{left_label, right_label};
  for (const ProjectFile& g : files) {
    for (std::size_t side : {kLeft, kRight}) {
      const std::size_t other = side == kLeft ? kRight : kLeft;
      if (brace::family_of(g.path) != 0) {
        if (auto p = brace_use(g, side, gone[other], labels)) {
          out.push_back(std::move(*p));
          break;
        }
        continue;
      }
      if (removed[other].empty()) continue;
      if (auto p = new_use(g, side, removed[other], labels)) {
        out.push_back(std::move(*p));
        break;
      }
    }
  }
  return out;
}

}  // namespace

std::vector<CrossFileProblem> cross_file_problems(const std::vector<ProjectFile>& files,
                                                  std::string_view left_label, std::string_view right_label,
                                                  CrossFileMemo* memo, const UnchangedFile* unchanged) {
  std::vector<CrossFileProblem> out = removed_name_problems(files, left_label, right_label, memo);
  const auto add = [&](std::vector<CrossFileProblem> more) {
    for (CrossFileProblem& p : more) {
      if (std::ranges::none_of(out, [&](const CrossFileProblem& q) { return q.path == p.path; }))
        out.push_back(std::move(p));
    }
  };
  for (auto* more : {&package_name_problems, &migration_problems, &fixture_problems, &file_reference_problems})
    add(more(files, left_label, right_label));
  add(star_export_problems(files, left_label, right_label, unchanged));
  if (out.size() > 1) {
    // In the order of `files`.
    std::map<std::string_view, std::size_t> order;
    for (std::size_t i = 0; i < files.size(); ++i) order.emplace(files[i].path, i);
    std::ranges::stable_sort(out, {}, [&](const CrossFileProblem& p) { return order[p.path]; });
  }
  return out;
}

}  // namespace zorv
