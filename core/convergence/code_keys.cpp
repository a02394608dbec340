#include "core/convergence/code_keys.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/convergence/cleanup.hpp"
#include "core/convergence/diff3.hpp"
#include "core/foundation/language.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

using Keys = std::map<std::string, std::size_t>;

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// The identifier that ends just before `end` in `t`, or empty.
std::string_view ident_before(std::string_view t, std::size_t end) {
  while (end > 0 && (t[end - 1] == ' ' || t[end - 1] == '\t')) --end;
  std::size_t from = end;
  while (from > 0 && ident_char(t[from - 1])) --from;
  const std::string_view w = t.substr(from, end - from);
  return w.empty() || std::isdigit(static_cast<unsigned char>(w.front())) ? std::string_view() : w;
}

std::string_view first_word(std::string_view t) {
  std::size_t end = 0;
  while (end < t.size() && ident_char(t[end])) ++end;
  return t.substr(0, end);
}

// `s` cut at the commas outside brackets of any kind.
std::vector<std::string_view> top_level_parts(std::string_view s) {
  std::vector<std::string_view> out;
  int depth = 0;
  std::size_t from = 0;
  for (std::size_t k = 0; k < s.size(); ++k) {
    const char c = s[k];
    if (c == '(' || c == '<' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == '>' || c == ']' || c == '}') depth = std::max(0, depth - 1);
    else if (c == ',' && depth == 0) {
      out.push_back(text::trim(s.substr(from, k - from)));
      from = k + 1;
    }
  }
  if (const std::string_view last = text::trim(s.substr(from)); !last.empty() || !out.empty()) out.push_back(last);
  return out;
}

// The text inside the brackets opened at `open`, or none when they do not
// close on the line.
std::optional<std::string_view> inside_parens(std::string_view t, std::size_t open) {
  int depth = 0;
  for (std::size_t k = open; k < t.size(); ++k) {
    if (t[k] == '(') ++depth;
    else if (t[k] == ')' && --depth == 0) return t.substr(open + 1, k - open - 1);
  }
  return std::nullopt;
}

// A parameter list's types: each parameter without its name, default,
// annotations and "final".
std::string parameter_types(std::string_view params) {
  std::vector<std::string> types;
  for (std::string_view p : top_level_parts(params)) {
    // A default value lets a call leave the parameter out: its type is
    // marked "=".
    const bool defaulted = p.find('=') != std::string_view::npos;
    p = text::trim(p.substr(0, p.find('=')));
    std::string type;
    std::size_t words = 0;
    for (std::size_t k = 0; k < p.size();) {
      while (k < p.size() && (p[k] == ' ' || p[k] == '\t')) ++k;
      std::size_t end = k;
      int depth = 0;
      while (end < p.size() && (depth > 0 || (p[end] != ' ' && p[end] != '\t'))) {
        depth += (p[end] == '<' || p[end] == '(') - (p[end] == '>' || p[end] == ')');
        ++end;
      }
      const std::string_view w = p.substr(k, end - k);
      k = end;
      if (w.empty() || w.starts_with('@') || w == "final") continue;
      if (words++ > 0) type += ' ';
      type += std::string(w);
    }
    // The last word names the parameter when there is a type before it.
    if (words >= 2) {
      std::size_t cut = type.size();
      while (cut > 0 && (ident_char(type[cut - 1]) || type[cut - 1] == '[' || type[cut - 1] == ']')) --cut;
      if (cut > 0 && cut < type.size()) type = std::string(text::trim_end(std::string_view(type).substr(0, cut)));
    }
    if (defaulted) type += " =";
    types.push_back(std::move(type));
  }
  if (types.size() == 1 && (types[0].empty() || types[0] == "void")) types.clear();
  return fmt::format("{}", fmt::join(types, ", "));
}

constexpr std::string_view kNotMethods[] = {"if", "for", "while", "switch", "catch", "return", "new", "sizeof",
                                            "super", "this", "throw", "synchronized", "try", "do", "else",
                                            "static_assert", "decltype", "alignof", "assert"};
constexpr std::string_view kTypeWords[] = {"class", "struct", "interface", "enum", "record", "union", "namespace"};

bool has_word(std::string_view t, std::string_view word) {
  for (std::size_t at = t.find(word); at != std::string_view::npos; at = t.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || !ident_char(t[at - 1])) && (end >= t.size() || !ident_char(t[end]))) return true;
  }
  return false;
}

// The type a line declares ("class X", "enum class Y : int"), or empty.
std::string_view declared_type(std::string_view t) {
  for (const std::string_view kw : kTypeWords) {
    for (std::size_t at = t.find(kw); at != std::string_view::npos; at = t.find(kw, at + 1)) {
      const std::size_t end = at + kw.size();
      if ((at > 0 && ident_char(t[at - 1])) || end >= t.size() || (t[end] != ' ' && t[end] != '\t')) continue;
      std::string_view rest = text::trim_start(t.substr(end));
      if (rest.starts_with("class ") || rest.starts_with("struct ")) rest = text::trim_start(rest.substr(6));
      return first_word(rest);
    }
  }
  return {};
}

// The key of a member declared by a line of a class, struct, interface,
// enum or namespace body, or empty.
std::string member_key(std::string_view t, bool in_enum) {
  if (t.empty() || t.starts_with('}') || t.starts_with('@') || t.starts_with('#') || t.ends_with(':')) return {};
  for (const std::string_view kw : {"using", "friend", "typedef", "return", "template", "case", "default", "import",
                                    "package", "static_assert", "extern"})
    if (first_word(t) == kw) return {};
  if (const std::string_view type = declared_type(t); !type.empty() && t.find('(') == std::string_view::npos)
    return "type " + std::string(type);
  const std::size_t paren = t.find('(');
  const std::size_t eq = t.find('=');
  if (paren != std::string_view::npos && (eq == std::string_view::npos || eq > paren)) {
    const std::string_view name = ident_before(t, paren);
    if (name.empty() || std::ranges::find(kNotMethods, name) != std::end(kNotMethods)) return {};
    // An enum constant with arguments ("RED(1),") or a call is no method:
    // a method has a return type or a qualified name before its name.
    const std::string_view head = text::trim_end(t.substr(0, paren));
    const bool alone = head.size() == name.size();
    if (alone && (in_enum || !t.ends_with('{'))) return in_enum ? "constant " + std::string(name) : std::string();
    const std::optional<std::string_view> params = inside_parens(t, paren);
    if (!params) return "method " + std::string(name) + "(...";
    std::string key = "method " + std::string(name) + "(" + parameter_types(*params) + ")";
    const std::string_view after = t.substr(paren + params->size() + 2);
    if (has_word(after.substr(0, after.find_first_of("{;=")), "const")) key += " const";
    return key;
  }
  if (in_enum) {
    const std::string_view w = first_word(t);
    const std::string_view rest = text::trim_start(t.substr(w.size()));
    if (!w.empty() && (rest.empty() || rest.starts_with(',') || rest.starts_with(';') || rest.starts_with('=')))
      return "constant " + std::string(w);
  }
  if (!t.ends_with(';')) return {};
  // A field: its name is the last word before "=", "[", "{" or ";", and a
  // type stands before it.
  const std::string_view decl = t.substr(0, std::min({t.find('='), t.find('['), t.find('{'), t.size() - 1}));
  const std::string_view name = ident_before(decl, decl.size());
  if (name.empty() || text::trim(decl).size() == name.size()) return {};
  return "field " + std::string(name);
}

// The key of a case label ("case 200 ->", "case X:", "default:"), or
// empty.
std::string case_key(std::string_view t) {
  if (first_word(t) == "default") {
    const std::string_view rest = text::trim_start(t.substr(7));
    return rest.starts_with(':') || rest.starts_with("->") ? "default" : std::string();
  }
  if (first_word(t) != "case") return {};
  std::size_t end = t.find("->");
  for (std::size_t k = 4; k < t.size() && k < end; ++k) {
    if (t[k] == '\'' || t[k] == '"') {
      const char q = t[k];
      for (++k; k < t.size() && t[k] != q; ++k)
        if (t[k] == '\\') ++k;
    } else if (t[k] == ':' && (k + 1 >= t.size() || t[k + 1] != ':') && t[k - 1] != ':') {
      end = k;
      break;
    }
  }
  return "case " + config_collapsed(t.substr(4, std::min(end, t.size()) - 4));
}

enum class BlockKind { Members, Enum, Switch, Initialiser, Other };

BlockKind kind_of(std::string_view header) {
  const std::string_view h = text::trim(header);
  if (h.ends_with('=') || h.ends_with("= ")) return BlockKind::Initialiser;
  if (has_word(h, "switch")) return BlockKind::Switch;
  if (h.find('(') == std::string_view::npos || has_word(h, "class") || has_word(h, "interface")) {
    if (has_word(h, "enum")) return BlockKind::Enum;
    if (!declared_type(h).empty()) return BlockKind::Members;
  }
  return BlockKind::Other;
}

}  // namespace

bool is_brace_code(std::string_view path) {
  static constexpr std::string_view kExtensions[] = {"cc", "cpp", "cxx", "c++", "hh", "hpp", "hxx", "h++",
                                                     "ipp", "java", "cs"};
  return std::ranges::find(kExtensions, path_extension(path)) != std::end(kExtensions);
}

namespace {

// A block of brace code as the walk meets it.
struct Block {
  std::string place;   // the headers of the blocks around it and its own
  std::string header;  // its own, blanks collapsed
  BlockKind kind;
  std::size_t line;  // where it opens
};

// Walks a text's lines of code (comments, continued macro lines and
// preprocessor lines left out), calling `on_line(k, code, block, branches)`
// with the block each line stands in and the preprocessor branches around
// it, and `on_close(block)` as each block closes (the file's own last).
template <class OnLine, class OnClose>
void walk_brace_code(std::string_view text, bool file_level_members, OnLine&& on_line, OnClose&& on_close) {
  std::vector<Block> open = {{"", "", file_level_members ? BlockKind::Members : BlockKind::Other, 0}};
  // The preprocessor branches around a line, so that the twins of
  // "#ifdef" and "#else" stay apart.
  std::vector<std::string> branches;
  std::string previous;
  for_each_c_line(text, [&](std::size_t n, std::string_view t, bool directive) {
    if (directive) {
      if (t.starts_with("if")) branches.push_back(config_collapsed(t));
      else if (t.starts_with("el") && !branches.empty()) branches.back() += " | " + config_collapsed(t);
      else if (t.starts_with("endif") && !branches.empty()) branches.pop_back();
      return;
    }
    if (t.empty()) return;
    on_line(n, t, open.back(), branches);
    // A Java enum's constants end at the first ";" of its body.
    if (open.back().kind == BlockKind::Enum && t.ends_with(';') && t.find('(') == std::string_view::npos)
      open.back().kind = BlockKind::Members;
    for (std::size_t k = 0; k < t.size(); ++k) {
      if (t[k] == '"' || t[k] == '\'') {
        const char q = t[k];
        for (++k; k < t.size() && t[k] != q; ++k)
          if (t[k] == '\\') ++k;
      } else if (t[k] == '{') {
        std::string header = config_collapsed(t.substr(0, k));
        if (header.empty()) header = previous;
        const BlockKind kind = kind_of(header);
        open.push_back({open.back().place + "/" + header, header, kind, n});
      } else if (t[k] == '}' && open.size() > 1) {
        on_close(open.back());
        open.pop_back();
      }
    }
    previous = config_collapsed(t);
  });
  while (!open.empty()) {
    on_close(open.back());
    open.pop_back();
  }
}

}  // namespace

KeyCounts brace_code_counts(std::string_view text, bool file_level_members) {
  KeyCounts out;
  std::map<std::string, Keys> keys;  // of each open block, by its place
  std::map<std::string, std::set<std::string>> imports;  // the paths imported under each name
  walk_brace_code(
      text, file_level_members,
      [&](std::size_t, std::string_view t, const Block& in, const std::vector<std::string>& branches) {
        // A Java import binds its last name: two packages' classes of one
        // name cannot both be imported.
        if (in.place.empty() && t.starts_with("import ") && !t.starts_with("import static ") && t.ends_with(';') &&
            !t.ends_with("*;")) {
          const std::string path = config_collapsed(t.substr(7, t.size() - 8));
          imports[path.substr(path.rfind('.') + 1)].insert(path);
          return;
        }
        std::string key;
        if (in.kind == BlockKind::Members || in.kind == BlockKind::Enum) key = member_key(t, in.kind == BlockKind::Enum);
        else if (in.kind == BlockKind::Switch) key = case_key(t);
        else if (in.kind == BlockKind::Initialiser && t.starts_with('.')) key = "." + std::string(first_word(t.substr(1)));
        if (key.empty()) return;
        std::string where;
        for (const std::string& b : branches) where += "[#" + b + "] ";
        ++keys[in.place][where + key];
      },
      [&](const Block& done) {
        if (done.place.empty())
          for (const auto& [name, paths] : imports) keys[""]["import " + name] = paths.size();
        if (const auto it = keys.find(done.place); it != keys.end()) {
          keep_most(out, done.place, it->second);
          keys.erase(it);
        }
      });
  return out;
}

std::set<std::string> brace_code_names(std::string_view text) {
  std::set<std::string> out;
  for (const auto& [at, n] : brace_code_counts(text, true)) {
    std::string_view key = at.second;
    if (key.starts_with("[#")) key = key.substr(key.rfind("] ") + 2);
    for (const std::string_view kind : {"method ", "field ", "type ", "constant "}) {
      if (!key.starts_with(kind)) continue;
      const std::string_view name = key.substr(kind.size());
      out.insert(std::string(name.substr(0, name.find('('))));
    }
  }
  return out;
}

namespace {

// How many parameters each method or constructor takes as a text
// declares it, every overload's count.
std::map<std::string, std::set<std::size_t>> parameter_counts(std::string_view text) {
  std::map<std::string, std::set<std::size_t>> out;
  for (const auto& [at, n] : brace_code_counts(text, true)) {
    std::string_view key = at.second;
    if (key.starts_with("[#")) key = key.substr(key.rfind("] ") + 2);
    if (!key.starts_with("method ")) continue;
    key.remove_prefix(7);
    const std::size_t paren = key.find('(');
    const std::string_view params = key.substr(paren + 1);
    if (params.starts_with("...") || params.find("...") != std::string_view::npos) {
      out[std::string(key.substr(0, paren))].insert(SIZE_MAX);  // variadic: any count may do
      continue;
    }
    const std::string_view inside = params.substr(0, params.rfind(')'));
    const auto parts = inside.empty() ? std::vector<std::string_view>() : top_level_parts(inside);
    const std::size_t required = static_cast<std::size_t>(
        std::ranges::count_if(parts, [](std::string_view p) { return !p.ends_with(" =") && p != "="; }));
    for (std::size_t n = required; n <= parts.size(); ++n) out[std::string(key.substr(0, paren))].insert(n);
  }
  return out;
}

// Whether the name at `at` is declared there ("int f(" or "void X::f("),
// not called.
bool declares(std::string_view t, std::size_t at) {
  if (at >= 2 && t.substr(at - 2, 2) == "::") return true;
  const std::string_view before = ident_before(t, at);
  static constexpr std::string_view kBeforeCalls[] = {"return", "new", "throw", "else", "case", "yield", "await",
                                                      "co_return", "co_await", "assert", "do"};
  return !before.empty() && std::ranges::find(kBeforeCalls, before) == std::end(kBeforeCalls);
}

}  // namespace

std::string brace_signature_problem(std::string_view path, std::string_view base, std::string_view left,
                                    std::string_view right, std::string_view merged) {
  if (!is_brace_code(path)) return {};
  const auto now = parameter_counts(merged);
  const auto base_lines = text::split_lines(base);
  const std::array<std::string_view, 2> sides = {left, right};
  for (std::size_t s = 0; s < 2; ++s) {
    const auto lines = text::split_lines(sides[s]);
    const std::vector<bool> inserted = inserted_lines(base_lines, lines);
    for (const auto& [name, own] : parameter_counts(sides[s])) {
      const auto m = now.find(name);
      if (m == now.end() || m->second == own || m->second.contains(SIZE_MAX)) continue;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        if (!inserted[k]) continue;
        const std::string_view t = config_code_of(lines[k], false);
        for (std::size_t at = t.find(name); at != std::string_view::npos; at = t.find(name, at + 1)) {
          const std::size_t end = at + name.size();
          if ((at > 0 && ident_char(t[at - 1])) || end >= t.size() || t[end] != '(') continue;
          const std::optional<std::string_view> args = inside_parens(t, end);
          if (!args) continue;
          const std::size_t count = text::trim(*args).empty() ? 0 : top_level_parts(*args).size();
          // A declaration of the name is no call of it.
          if (!own.contains(count) || m->second.contains(count) || declares(t, at)) continue;
          return fmt::format("the {} side's new code calls '{}' ({} line {}) with {} arguments as its own version "
                             "declares it, but the merged file declares no such '{}'; merge it by hand",
                             s == 0 ? "left" : "right", name, s == 0 ? "left" : "right", k + 1, count, name);
        }
      }
    }
  }
  return {};
}

namespace {

// What a text declares of its classes and interfaces: the methods each
// declares without a body that a class deriving from it must define (an
// interface's, "abstract" ones, C++ "= 0"), the methods each defines, the
// types each derives from, and the line each opens on.
struct TypeShapes {
  std::map<std::string, std::set<std::string>> abstract, methods, bases;
  std::map<std::string, std::size_t> header_line;
  std::set<std::string> abstract_classes;
};

// The types a class header derives from ("class A extends B implements C,
// D", "class A : public B, private C"), by their last names.
std::set<std::string> base_types(std::string_view header) {
  std::set<std::string> out;
  std::string_view rest;
  for (const std::string_view kw : {" extends ", " implements ", " : "}) {
    const std::size_t at = header.find(kw);
    if (at == std::string_view::npos) continue;
    rest = header.substr(at + kw.size());
    for (std::string_view part : top_level_parts(rest)) {
      for (const std::string_view word : {"implements ", "extends ", "public ", "protected ", "private ", "virtual "}) {
        if (const std::size_t w = part.find(word); w != std::string_view::npos) part = part.substr(w + word.size());
      }
      part = text::trim(part.substr(0, part.find('<')));
      if (const std::size_t dot = part.find_last_of(".:"); dot != std::string_view::npos) part = part.substr(dot + 1);
      if (const std::string_view w = first_word(part); !w.empty()) out.insert(std::string(w));
    }
  }
  return out;
}

TypeShapes type_shapes(std::string_view text) {
  TypeShapes out;
  walk_brace_code(
      text, true,
      [&](std::size_t, std::string_view t, const Block& in, const std::vector<std::string>&) {
        if (in.kind != BlockKind::Members) return;
        const std::string key = member_key(t, false);
        if (!key.starts_with("method ")) return;
        const std::string owner(declared_type(in.header));
        if (owner.empty()) return;
        const std::string name = key.substr(7, key.find('(') - 7);
        const bool bodiless = t.ends_with(';') && !has_word(t, "default") && !has_word(t, "static");
        if ((bodiless && has_word(in.header, "interface")) || (bodiless && has_word(t, "abstract")) ||
            (t.ends_with(';') && config_collapsed(t).ends_with("= 0;")))
          out.abstract[owner].insert(name);
        else
          out.methods[owner].insert(name);
      },
      [&](const Block& done) {
        const std::string name(declared_type(done.header));
        if (name.empty() || done.kind != BlockKind::Members) return;
        out.header_line.emplace(name, done.line);
        for (const std::string& b : base_types(done.header)) out.bases[name].insert(b);
        if (has_word(done.header, "abstract")) out.abstract_classes.insert(name);
      });
  return out;
}

}  // namespace

std::string brace_abstract_problem(std::string_view path, std::string_view base, std::string_view left,
                                   std::string_view right, std::string_view merged) {
  if (!is_brace_code(path)) return {};
  const TypeShapes now = type_shapes(merged);
  if (now.abstract.empty()) return {};
  const auto base_lines = text::split_lines(base);
  const std::array<std::string_view, 2> sides = {left, right};
  for (std::size_t s = 0; s < 2; ++s) {
    const TypeShapes own = type_shapes(sides[s]);
    const auto lines = text::split_lines(sides[s]);
    const std::vector<bool> inserted = inserted_lines(base_lines, lines);
    // Each class the side's new code writes, against the merged version
    // of what it derives from.
    for (const auto& [type, at] : own.header_line) {
      if (!inserted[at] || own.abstract_classes.contains(type) || own.abstract.contains(type)) continue;
      const auto bases = own.bases.find(type);
      if (bases == own.bases.end()) continue;
      const auto has = own.methods.find(type);
      for (const std::string& b : bases->second) {
        const auto asked = now.abstract.find(b);
        if (asked == now.abstract.end()) continue;
        const auto known = own.abstract.find(b);
        for (const std::string& method : asked->second) {
          if ((known != own.abstract.end() && known->second.contains(method)) ||
              (has != own.methods.end() && has->second.contains(method)))
            continue;
          return fmt::format("the merged '{}' asks for '{}', which '{}' (new on the {} side, written for its own "
                             "version of '{}') does not define; merge it by hand",
                             b, method, type, s == 0 ? "left" : "right", b);
        }
      }
    }
  }
  return {};
}

namespace {

// The methods each line of a text declares or defines, by line.
std::map<std::size_t, std::string> method_lines(std::string_view text) {
  std::map<std::size_t, std::string> out;
  walk_brace_code(
      text, true,
      [&](std::size_t k, std::string_view t, const Block& in, const std::vector<std::string>&) {
        if (in.kind != BlockKind::Members) return;
        if (const std::string key = member_key(t, false); key.starts_with("method "))
          out.emplace(k, key.substr(7, key.find('(') - 7));
      },
      [](const Block&) {});
  return out;
}

}  // namespace

std::string brace_rename_problem(std::string_view path, std::string_view base, std::string_view left,
                                 std::string_view right, std::string_view merged) {
  if (!is_brace_code(path)) return {};
  const auto base_lines = text::split_lines(base);
  const auto base_methods = method_lines(base);
  if (base_methods.empty()) return {};
  std::set<std::string> merged_names;
  for (const auto& [k, name] : method_lines(merged)) merged_names.insert(name);
  const std::array<std::string_view, 2> sides = {left, right};
  for (std::size_t s = 0; s < 2; ++s) {
    const auto lines = text::split_lines(sides[s]);
    std::set<std::string_view> own(lines.begin(), lines.end());
    std::set<std::string> own_names;
    for (const auto& [k, name] : method_lines(sides[s])) own_names.insert(name);
    // A method the side renamed: its declaring line stands in the side
    // with only the name changed, and nothing of the old name is declared.
    std::set<std::string> renamed;
    for (const auto& [k, name] : base_methods) {
      if (own_names.contains(name) || merged_names.contains(name) || own.contains(base_lines[k])) continue;
      const std::string_view line = base_lines[k];
      const std::size_t at = line.find(name + "(");
      if (at == std::string_view::npos) continue;
      const std::string_view head = line.substr(0, at), tail = line.substr(at + name.size());
      for (const std::string_view l : lines) {
        if (l.size() <= head.size() + tail.size() || !l.starts_with(head) || !l.ends_with(tail)) continue;
        const std::string_view now = l.substr(head.size(), l.size() - head.size() - tail.size());
        if (!now.empty() && std::ranges::all_of(now, ident_char) && own_names.contains(std::string(now))) renamed.insert(name);
      }
    }
    if (renamed.empty()) continue;
    const auto other = text::split_lines(sides[1 - s]);
    const std::vector<bool> inserted = inserted_lines(base_lines, other);
    for (std::size_t k = 0; k < other.size(); ++k) {
      if (!inserted[k]) continue;
      const std::string_view t = config_code_of(other[k], false);
      for (const std::string& name : renamed) {
        for (std::size_t at = t.find(name + "("); at != std::string_view::npos; at = t.find(name + "(", at + 1)) {
          if ((at > 0 && ident_char(t[at - 1])) || declares(t, at)) continue;
          return fmt::format("the {} side renames the method '{}', but the {} side's new code calls it ({} line {}); "
                             "merge it by hand",
                             s == 0 ? "left" : "right", name, s == 0 ? "right" : "left", s == 0 ? "right" : "left",
                             k + 1);
        }
      }
    }
  }
  return {};
}

}  // namespace zorv
