#include "core/convergence/code_keys.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/convergence/cleanup.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/type_contracts.hpp"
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
    // A call passing a value cannot choose between "const T&" (or "T&&")
    // and "T": they count as one parameter type.
    if (type.ends_with('&')) {
      std::string_view t = text::trim_end(std::string_view(type).substr(0, type.find_last_not_of('&') + 1));
      if (t.starts_with("const ")) t.remove_prefix(6);
      type = std::string(text::trim(t));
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

// The C++ operator a member line declares ("bool operator==(const T&)
// const", "auto operator<=>(...)", "T& operator[](std::size_t)"): its name
// with the symbol and where its parameters open; no name for another line.
std::pair<std::string, std::size_t> overloaded_operator(std::string_view t) {
  for (std::size_t at = t.find("operator"); at != std::string_view::npos; at = t.find("operator", at + 1)) {
    std::size_t k = at + 8;
    if ((at > 0 && ident_char(t[at - 1])) || (k < t.size() && ident_char(t[k]))) continue;
    while (k < t.size() && t[k] == ' ') ++k;
    const std::size_t from = k;
    if (t.substr(k).starts_with("()")) k += 2;
    while (k < t.size() && std::string_view("=<>!+-*/%^&|~[]").find(t[k]) != std::string_view::npos) ++k;
    if (k == from || k >= t.size() || t[k] != '(') continue;
    return {"operator" + std::string(t.substr(from, k - from)), k};
  }
  return {};
}

// The key of a member declared by a line of a class, struct, interface,
// enum or namespace body, or empty.
std::string member_key(std::string_view t, bool in_enum) {
  if (t.empty() || t.starts_with('}') || t.starts_with('@') || t.starts_with('#') || t.ends_with(':')) return {};
  // A Java interface's default method, not a switch's default branch.
  if (first_word(t) == "default" && t.find('(') != std::string_view::npos && t.find("->") == std::string_view::npos)
    t = text::trim_start(t.substr(7));
  for (const std::string_view kw : {"using", "friend", "typedef", "return", "template", "case", "default", "import",
                                    "package", "static_assert", "extern"})
    if (first_word(t) == kw) return {};
  if (const std::string_view type = declared_type(t); !type.empty() && t.find('(') == std::string_view::npos)
    return "type " + std::string(type);
  // A C# property ("public string Email { get; set; } = \"\";"): a field
  // by its name.
  for (const std::string_view accessor : {"{ get", "{ set", "{ init", "{get", "{set", "{init"}) {
    const std::size_t at = t.find(accessor);
    if (at == std::string_view::npos) continue;
    const std::string_view name = ident_before(t, at);
    if (!name.empty() && text::trim(t.substr(0, at)).size() > name.size()) return "field " + std::string(name);
  }
  // A method by its name and parameter types, its parameters opening at
  // `paren`.
  const auto method_key = [&](std::string_view name, std::size_t paren) {
    const std::optional<std::string_view> params = inside_parens(t, paren);
    if (!params) return "method " + std::string(name) + "(...";
    std::string key = "method " + std::string(name) + "(" + parameter_types(*params) + ")";
    const std::string_view after = t.substr(paren + params->size() + 2);
    if (has_word(after.substr(0, after.find_first_of("{;=")), "const")) key += " const";
    return key;
  };
  if (const auto [name, paren] = overloaded_operator(t); !name.empty()) return method_key(name, paren);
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
    return method_key(name, paren);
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

// The number an enum member line gives its member ("Write = 4,", "Exec =
// 1 << 2,"): two new members of one value are one flag twice. Empty for a
// member given no number, or one named by others ("All = Read | Write").
std::string enum_value_key(std::string_view t) {
  const std::string_view name = first_word(t);
  std::string_view rest = text::trim_start(t.substr(name.size()));
  if (name.empty() || !rest.starts_with('=') || rest.starts_with("==")) return {};
  rest = text::trim(rest.substr(1));
  while (!rest.empty() && (rest.back() == ',' || rest.back() == ';' || rest.back() == ' ')) rest.remove_suffix(1);
  if (rest.empty() || !(std::isdigit(static_cast<unsigned char>(rest.front())) || rest.front() == '(')) return {};
  if (rest.find_first_not_of("0123456789xXabcdefABCDEF<>() uUlL_'") != std::string_view::npos) return {};
  return "value " + config_collapsed(rest);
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

// The key of a C# switch expression's arm ("\"DE\" => 0.19m,", "_ =>"):
// its pattern, when the brackets before the arrow close; else empty.
std::string arm_key(std::string_view t) {
  const std::size_t arrow = t.find("=>");
  if (arrow == std::string_view::npos || first_word(t) == "case") return {};
  const std::string_view pattern = text::trim(t.substr(0, arrow));
  int depth = 0;
  for (const char c : pattern) {
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if ((c == ')' || c == ']' || c == '}') && --depth < 0) return {};
  }
  return pattern.empty() || depth != 0 ? std::string() : "case " + config_collapsed(pattern);
}

// The key of a row of a table keyed by a string ("{ \"add\", cmd_add },"):
// the string; else empty.
std::string row_key(std::string_view t) {
  if (!t.starts_with('{')) return {};
  const std::string_view row = text::trim_start(t.substr(1));
  if (!row.starts_with('"')) return {};
  for (std::size_t k = 1; k < row.size(); ++k) {
    if (row[k] == '\\') ++k;
    else if (row[k] == '"') return "row " + std::string(row.substr(0, k + 1));
  }
  return {};
}

// The service a C# registration provides ("services.AddScoped<IMailer,
// SmtpMailer>();"): one resolves to the last registered, so a second one
// of it replaces the first.
std::string service_key(std::string_view t) {
  for (const std::string_view method : {".AddScoped<", ".AddSingleton<", ".AddTransient<"}) {
    const std::size_t at = t.find(method);
    if (at == std::string_view::npos) continue;
    const std::string_view args = t.substr(at + method.size());
    const std::string_view service = text::trim(args.substr(0, args.find_first_of(",>")));
    if (!service.empty()) return "service " + std::string(service);
  }
  return {};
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

namespace {

bool reopens(std::string_view header) {
  return header == "namespace" || header.starts_with("namespace ") || has_word(header, "partial");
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
        // An enum written on one line ("enum class Color { Red, Green };")
        // holds its constants as one written over lines does.
        if (const std::size_t open = t.find('{'); open != std::string_view::npos && t.find('}') > open &&
                                                  t.find('}') != std::string_view::npos &&
                                                  kind_of(t.substr(0, open)) == BlockKind::Enum) {
          const std::string place = in.place + "/" + config_collapsed(t.substr(0, open));
          for (const std::string_view member : top_level_parts(t.substr(open + 1, t.find('}') - open - 1)))
            if (const std::string_view name = first_word(member); !name.empty()) ++keys[place]["constant " + std::string(name)];
        }
        std::string key = service_key(t);
        if (!key.empty()) {
          // A registration is keyed in any block.
        } else if (in.kind == BlockKind::Members || in.kind == BlockKind::Enum) {
          key = member_key(t, in.kind == BlockKind::Enum);
        } else if (in.kind == BlockKind::Switch) {
          key = case_key(t);
          if (key.empty()) key = arm_key(t);
        } else if (in.kind == BlockKind::Initialiser) {
          key = t.starts_with('.') ? "." + std::string(first_word(t.substr(1))) : row_key(t);
        }
        if (key.empty()) return;
        std::string where;
        for (const std::string& b : branches) where += "[#" + b + "] ";
        ++keys[in.place][where + key];
        if (in.kind == BlockKind::Enum)
          if (const std::string value = enum_value_key(t); !value.empty()) ++keys[in.place][where + value];
      },
      [&](const Block& done) {
        if (done.place.empty())
          for (const auto& [name, paths] : imports) keys[""]["import " + name] = paths.size();
        if (const auto it = keys.find(done.place); it != keys.end()) {
          keep_most(out, done.place, it->second);
          // A namespace or partial class opened again further on is the
          // same scope: its members count with those of the first.
          if (!reopens(done.header)) keys.erase(it);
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

// The parameter types each method or constructor takes as a text
// declares it, by name and by each count of arguments an overload
// accepts (defaults let a call leave parameters out); a variadic one at
// the count SIZE_MAX.
using Overloads = std::map<std::size_t, std::set<std::string>>;
std::map<std::string, Overloads> parameter_counts(std::string_view text) {
  std::map<std::string, Overloads> out;
  for (const auto& [at, n] : brace_code_counts(text, true)) {
    std::string_view key = at.second;
    if (key.starts_with("[#")) key = key.substr(key.rfind("] ") + 2);
    if (!key.starts_with("method ")) continue;
    key.remove_prefix(7);
    const std::size_t paren = key.find('(');
    const std::string_view params = key.substr(paren + 1);
    Overloads& of = out[std::string(key.substr(0, paren))];
    if (params.starts_with("...") || params.find("...") != std::string_view::npos) {
      of[SIZE_MAX].insert(std::string(params));  // variadic: any count may do
      continue;
    }
    const std::string_view inside = params.substr(0, params.rfind(')'));
    const auto parts = inside.empty() ? std::vector<std::string_view>() : top_level_parts(inside);
    const std::size_t required = static_cast<std::size_t>(
        std::ranges::count_if(parts, [](std::string_view p) { return !p.ends_with(" =") && p != "="; }));
    const std::string types = std::string(inside) + (params.ends_with(" const") ? " const" : "");
    for (std::size_t n = required; n <= parts.size(); ++n) of[n].insert(types);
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
      // The parameter types a call of `count` arguments fills, of each
      // overload that takes that many (the defaulted ones it leaves out
      // are no matter).
      const auto filled = [](const Overloads& of, std::size_t count) {
        std::set<std::string> out;
        const auto it = of.find(count);
        if (it == of.end()) return out;
        for (std::string_view types : it->second) {
          if (types.ends_with(" const")) types.remove_suffix(6);
          std::vector<std::string> first;
          for (std::string_view p : top_level_parts(types)) {
            if (first.size() == count) break;
            if (p.ends_with(" =")) p.remove_suffix(2);
            first.emplace_back(p);
          }
          out.insert(fmt::format("{}", fmt::join(first, ", ")));
        }
        return out;
      };
      // Those a call of `count` arguments may have meant on this side, all
      // still taken by the merged file's overloads.
      const auto kept = [&](std::size_t count) {
        return m->second.contains(count) && std::ranges::includes(filled(m->second, count), filled(own, count));
      };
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
          if (!own.contains(count) || kept(count) || declares(t, at)) continue;
          // A call written against parameters of other types no longer
          // compiles, or does what the new types say only by chance.
          if (m->second.contains(count))
            return fmt::format("the {} side's new code calls '{}' ({} line {}) with arguments for the parameters "
                               "({}) its own version declares, but the merged file's '{}' takes ({}); merge it by "
                               "hand",
                               s == 0 ? "left" : "right", name, s == 0 ? "left" : "right", k + 1,
                               fmt::join(own.at(count), " or "), name, fmt::join(m->second.at(count), " or "));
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

// What a text declares that cannot stand together: a Java class that
// inherits one default method from two interfaces without its own, a
// declaration both opened to anyone and restricted by its annotations
// ("[Authorize]" with "[AllowAnonymous]"). Each as its message.
std::set<std::string> brace_member_clashes(std::string_view text, bool java) {
  std::set<std::string> out;
  if (java) {
    const TypeShapes shapes = type_shapes(text);
    for (const auto& [type, bases] : shapes.bases) {
      const auto own = shapes.methods.find(type);
      for (auto a = bases.begin(); a != bases.end(); ++a) {
        const auto am = shapes.methods.find(*a);
        if (am == shapes.methods.end()) continue;
        for (auto b = std::next(a); b != bases.end(); ++b) {
          const auto bm = shapes.methods.find(*b);
          if (bm == shapes.methods.end()) continue;
          for (const std::string& m : am->second)
            if (bm->second.contains(m) && (own == shapes.methods.end() || !own->second.contains(m)))
              out.insert(fmt::format("'{}' inherits '{}' from both {} and {}", type, m, *a, *b));
        }
      }
    }
  }
  static constexpr std::string_view kRestricting[] = {"Authorize", "PreAuthorize", "PostAuthorize", "RolesAllowed",
                                                      "Secured", "DenyAll"};
  static constexpr std::string_view kOpening[] = {"AllowAnonymous", "PermitAll"};
  bool restricted = false, opened = false;
  for_each_c_line(text, [&](std::size_t, std::string_view t, bool directive) {
    if (directive || t.empty()) return;
    if (t.starts_with('@') || (t.starts_with('[') && t.ends_with(']'))) {
      restricted = restricted || std::ranges::any_of(kRestricting, [&](std::string_view w) { return has_word(t, w); });
      opened = opened || std::ranges::any_of(kOpening, [&](std::string_view w) { return has_word(t, w); });
      return;
    }
    if (restricted && opened) out.insert(fmt::format("'{}' is both restricted and open to anyone", config_collapsed(t)));
    restricted = opened = false;
  });
  return out;
}

}  // namespace

std::string brace_member_clash_problem(std::string_view path, std::string_view left, std::string_view right,
                                       std::string_view merged) {
  if (!is_brace_code(path)) return {};
  const bool java = path_extension(path) == "java";
  const std::array<std::set<std::string>, 2> own = {brace_member_clashes(left, java), brace_member_clashes(right, java)};
  for (const std::string& clash : brace_member_clashes(merged, java))
    if (!own[0].contains(clash) && !own[1].contains(clash))
      return fmt::format("in the merged file {}, which neither side has alone; merge it by hand", clash);
  return {};
}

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

namespace {

// The last name of a qualified one ("Shape.Circle", "ns::Circle"), trimmed.
std::string_view last_name(std::string_view s) {
  s = text::trim(s);
  const std::size_t at = s.find_last_of(".:");
  return at == std::string_view::npos ? s : s.substr(at + 1);
}

// The name after `word` in `t` ("Shape" of "sealed interface Shape permits"),
// or empty.
std::string_view name_after(std::string_view t, std::string_view word) {
  for (std::size_t at = t.find(word); at != std::string_view::npos; at = t.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at > 0 && ident_char(t[at - 1])) || end >= t.size() || t[end] != ' ') continue;
    return first_word(text::trim_start(t.substr(end)));
  }
  return {};
}

// An OCaml variant type declared at line `k` ("type status =" over lines
// "  | Pending", or "type t = A | B" on one line): its constructors.
void ocaml_variant(const std::vector<std::string_view>& lines, std::size_t k,
                   std::map<std::string, std::set<std::string>>& out, std::vector<bool>& declaring) {
  const std::string_view t = text::trim(lines[k]);
  if (!t.starts_with("type ") && !t.starts_with("and ")) return;
  const std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return;
  const std::string_view name = ident_before(t, t.find_last_not_of(' ', eq - 1) + 1);
  std::string list(t.substr(eq + 1));
  for (std::size_t j = k + 1; j < lines.size() && text::trim(lines[j]).starts_with('|'); ++j) {
    declaring[j] = true;
    list += " ";
    list += text::trim(lines[j]);
  }
  std::set<std::string> members;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t bar = std::min(list.find('|', at), list.size());
    const std::string_view part = text::trim(std::string_view(list).substr(at, bar - at));
    const std::string_view constructor = first_word(part);
    const bool leading_bar = part.empty() && members.empty();
    if (!leading_bar && (constructor.empty() || !std::isupper(static_cast<unsigned char>(constructor.front())))) return;
    if (!leading_bar) members.insert(std::string(constructor));
    at = bar + 1;
  }
  if (name.empty() || members.size() < 2) return;
  declaring[k] = true;
  out[std::string(name)] = std::move(members);
}

// The closed sets of alternatives a text declares, each by name with its
// members: a C++ "using Shape = std::variant<A, B>;", a Java "sealed
// interface Shape permits A, B", a Kotlin "sealed class Event" with the
// classes and objects that derive from it. The lines that declare one or
// a member are marked in `declaring`.
std::map<std::string, std::set<std::string>> closed_sets(const std::vector<std::string_view>& lines, bool kotlin,
                                                         std::vector<bool>& declaring, bool ocaml = false) {
  std::map<std::string, std::set<std::string>> out;
  declaring.assign(lines.size(), false);
  std::vector<std::string_view> sealed;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view t = config_code_of(lines[k], false);
    if (ocaml) {
      ocaml_variant(lines, k, out, declaring);
      continue;
    }
    if (const std::size_t v = t.find("std::variant<"); v != std::string_view::npos && t.starts_with("using ")) {
      const std::string_view name = first_word(text::trim_start(t.substr(6)));
      const std::size_t open = v + 12, close = t.rfind('>');
      if (name.empty() || close == std::string_view::npos || close <= open) continue;
      for (const std::string_view part : top_level_parts(t.substr(open + 1, close - open - 1)))
        out[std::string(name)].insert(std::string(last_name(part)));
      declaring[k] = true;
    } else if (has_word(t, "enum") && t.find('(') == std::string_view::npos) {
      // An enum's constants, up to the ";" that ends a Java or Kotlin
      // enum's list or the brace that closes it.
      std::string_view name = declared_type(t);
      // A Zig enum is a value given a name: "const Status = enum {".
      if (const std::size_t eq = t.find("= enum"); name.empty() && eq != std::string_view::npos)
        name = ident_before(t, t.find_last_not_of(' ', eq - 1) + 1);
      const std::size_t open = t.find('{');
      if (name.empty() || (open == std::string_view::npos && (k + 1 >= lines.size() ||
                                                              !text::trim(lines[k + 1]).starts_with('{'))))
        continue;
      auto& members = out[std::string(name)];
      std::string list(open == std::string_view::npos ? std::string_view() : t.substr(open + 1));
      std::size_t j = k;
      declaring[k] = true;
      while (list.find_first_of(";}") == std::string::npos && j + 1 < lines.size()) {
        declaring[++j] = true;
        std::string_view more = config_code_of(lines[j], false);
        if (more.starts_with('{')) more.remove_prefix(1);
        list += " ";
        list += more;
      }
      const std::string_view entries = std::string_view(list).substr(0, list.find_first_of(";}"));
      for (const std::string_view part : top_level_parts(entries)) {
        std::string_view entry = text::trim(part);
        while (entry.starts_with('@')) entry = text::trim_start(entry.substr(first_word(entry.substr(1)).size() + 1));
        if (const std::string_view w = first_word(entry); !w.empty()) members.insert(std::string(w));
      }
    } else if (has_word(t, "sealed")) {
      std::string_view name = name_after(t, "interface");
      if (name.empty()) name = name_after(t, "class");
      if (name.empty()) continue;
      declaring[k] = true;
      if (kotlin) {
        sealed.push_back(name);
        out[std::string(name)];
      }
      const std::size_t permits = t.find(" permits ");
      if (permits == std::string_view::npos) continue;
      const std::string_view list = t.substr(permits + 9, t.find('{', permits) - permits - 9);
      for (const std::string_view part : top_level_parts(list)) out[std::string(name)].insert(std::string(last_name(part)));
    }
  }
  // A Kotlin member: "data class Click(val x: Int) : Event()", "object
  // Close : Event()".
  for (std::size_t k = 0; kotlin && !sealed.empty() && k < lines.size(); ++k) {
    const std::string_view t = config_code_of(lines[k], false);
    std::string_view name = name_after(t, "class");
    if (name.empty()) name = name_after(t, "object");
    const std::size_t colon = t.rfind(" : ");
    if (name.empty() || colon == std::string_view::npos) continue;
    for (const std::string_view base : top_level_parts(t.substr(colon + 3, t.find('{', colon) - colon - 3))) {
      const std::string_view parent = last_name(base.substr(0, base.find('(')));
      if (std::ranges::find(sealed, parent) == sealed.end()) continue;
      out[std::string(parent)].insert(std::string(name));
      declaring[k] = true;
    }
  }
  return out;
}

// Whether lines that enumerate alternatives leave a way for others: a
// default branch, an else, a wildcard, a generic visitor.
bool has_fallback(std::string_view t) {
  for (const std::string_view word : {"default", "else"})
    if (contains_word(t, word)) return true;
  return t.find("_ ->") != std::string_view::npos || t.find("_ =>") != std::string_view::npos ||
         t.find("case _") != std::string_view::npos || t.find("auto&") != std::string_view::npos ||
         t.find("auto &") != std::string_view::npos || t.find("(auto") != std::string_view::npos;
}

}  // namespace

std::string closed_set_problem(std::string_view path, std::string_view base, std::string_view left,
                               std::string_view right, std::string_view merged) {
  const std::string_view ext = path_extension(path);
  const bool kotlin = ext == "kt" || ext == "kts", ocaml = ext == "ml";
  // Dart's switch expressions and Zig's switches must name every member.
  if (!kotlin && !ocaml && ext != "dart" && ext != "zig" && !is_brace_code(path)) return {};
  std::vector<bool> unused;
  const auto merged_lines = text::split_lines(merged);
  const auto merged_sets = closed_sets(merged_lines, kotlin, unused, ocaml);
  if (merged_sets.empty()) return {};
  const std::set<std::string_view> kept(merged_lines.begin(), merged_lines.end());
  const auto base_lines = text::split_lines(base);
  const std::array<std::string_view, 2> sides = {left, right};
  for (std::size_t s = 0; s < 2; ++s) {
    const auto other = text::split_lines(sides[1 - s]);
    std::vector<bool> declaring;
    const auto known = closed_sets(other, kotlin, declaring, ocaml);
    // The other side's new lines, diffed only once a set has gained a member.
    std::optional<std::vector<bool>> new_lines;
    for (const auto& [name, members] : merged_sets) {
      const auto was = known.find(name);
      if (was == known.end() || was->second.size() < 2) continue;
      std::vector<std::string_view> added;
      for (const std::string& m : members)
        if (!was->second.contains(m)) added.push_back(m);
      if (added.empty()) continue;
      if (!new_lines) new_lines = inserted_lines(base_lines, other);
      const std::vector<bool>& inserted = *new_lines;
      // The other side's new code, a run of inserted lines at a time,
      // that enumerates the alternatives it knows without the new one.
      for (std::size_t k = 0; k < other.size();) {
        if (!inserted[k] || declaring[k] || !kept.contains(other[k])) {
          ++k;
          continue;
        }
        const std::size_t from = k;
        bool enumerates = false, open = false;
        std::set<std::string_view> named;
        for (; k < other.size() && inserted[k] && !declaring[k] && kept.contains(other[k]); ++k) {
          const std::string_view t = config_code_of(other[k], false);
          enumerates = enumerates || contains_word(t, "switch") || contains_word(t, "when") || contains_word(t, "visit") ||
                       (ocaml && (contains_word(t, "match") || contains_word(t, "function")));
          open = open || has_fallback(t) || std::ranges::any_of(added, [&](std::string_view a) { return contains_word(t, a); });
          for (const std::string& m : was->second)
            if (contains_word(t, m)) named.insert(m);
        }
        if (!enumerates || open || named.size() < 2) continue;
        return fmt::format("the {} side adds {} to the alternatives of '{}', but the {} side's new code ({} line {}) "
                           "handles each of the others without it; merge it by hand",
                           s == 0 ? "left" : "right", added.front(), name, s == 0 ? "right" : "left",
                           s == 0 ? "right" : "left", from + 1);
      }
    }
  }
  return {};
}

namespace {

// The fields without a default of each Zig struct a text declares
// ("const Item = struct {" ... "};"), by the struct's name.
std::map<std::string, std::set<std::string>> zig_required_fields(const std::vector<std::string_view>& lines) {
  std::map<std::string, std::set<std::string>> out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view t = config_code_of(lines[k], false);
    const std::size_t eq = t.find("= struct {");
    const std::size_t eq_packed = t.find("= packed struct {"), eq_extern = t.find("= extern struct {");
    const std::size_t at = std::min({eq, eq_packed, eq_extern});
    if (at == std::string_view::npos || !t.ends_with('{')) continue;
    const std::string_view name = ident_before(t, t.find_last_not_of(' ', at - 1) + 1);
    if (name.empty()) continue;
    auto& fields = out[std::string(name)];
    int depth = 1;
    for (std::size_t j = k + 1; j < lines.size() && depth > 0; ++j) {
      const std::string_view f = config_code_of(lines[j], false);
      const std::string_view field = first_word(f);
      if (depth == 1 && !field.empty() && f.substr(field.size()).starts_with(':') &&
          f.find('=') == std::string_view::npos)
        fields.insert(std::string(field));
      for (const char c : f) depth += (c == '{') - (c == '}');
    }
  }
  return out;
}

// Whether a Zig struct literal's text sets `field` (".id = 1"), not a
// longer name (".identifier = ...") nor a member a value reads ("x.id").
bool zig_sets_field(std::string_view literal, std::string_view field) {
  const std::string dotted = "." + std::string(field);
  for (std::size_t at = literal.find(dotted); at != std::string_view::npos; at = literal.find(dotted, at + 1)) {
    std::size_t end = at + dotted.size();
    if (at > 0 && (ident_char(literal[at - 1]) || literal[at - 1] == ')' || literal[at - 1] == ']')) continue;
    if (end < literal.size() && ident_char(literal[end])) continue;
    while (end < literal.size() && (literal[end] == ' ' || literal[end] == '\t')) ++end;
    if (end < literal.size() && literal[end] == '=' && (end + 1 == literal.size() || literal[end + 1] != '=')) return true;
  }
  return false;
}

}  // namespace

std::string zig_literal_problem(std::string_view path, std::string_view base, std::string_view left,
                                std::string_view right, std::string_view merged) {
  if (path_extension(path) != "zig") return {};
  const auto merged_lines = text::split_lines(merged);
  const auto now = zig_required_fields(merged_lines);
  if (now.empty()) return {};
  const std::set<std::string_view> kept(merged_lines.begin(), merged_lines.end());
  const auto base_lines = text::split_lines(base);
  const std::array<std::string_view, 2> sides = {left, right};
  for (std::size_t s = 0; s < 2; ++s) {
    const auto other = text::split_lines(sides[1 - s]);
    const auto known = zig_required_fields(other);
    std::optional<std::vector<bool>> inserted;
    for (const auto& [name, fields] : now) {
      const auto was = known.find(name);
      if (was == known.end() || std::ranges::includes(was->second, fields)) continue;
      if (!inserted) inserted = inserted_lines(base_lines, other);
      // The other side's new literals of the struct, each up to its brace.
      for (std::size_t k = 0; k < other.size(); ++k) {
        const std::string_view t = config_code_of(other[k], false);
        const std::size_t open = t.find(name + "{");
        if (!(*inserted)[k] || !kept.contains(other[k]) || open == std::string_view::npos ||
            (open > 0 && ident_char(t[open - 1])))
          continue;
        std::string literal(t.substr(open));
        for (std::size_t j = k + 1; j < other.size() && std::ranges::count(literal, '{') > std::ranges::count(literal, '}'); ++j)
          literal += std::string(config_code_of(other[j], false));
        for (const std::string& field : fields)
          if (!was->second.contains(field) && !zig_sets_field(literal, field))
            return fmt::format("the {} side adds the field '{}' without a default to '{}', but the {} side's new "
                               "code ({} line {}) builds one without it; merge it by hand",
                               s == 0 ? "left" : "right", field, name, s == 0 ? "right" : "left",
                               s == 0 ? "right" : "left", k + 1);
      }
    }
  }
  return {};
}

std::string brace_field_type_problem(std::string_view path, std::string_view base, std::string_view left,
                                     std::string_view right, std::string_view merged) {
  const bool kotlin = path_extension(path) == "kt" || path_extension(path) == "kts";
  if (!kotlin && !is_brace_code(path)) return {};
  const auto base_lines = text::split_lines(base), merged_lines = text::split_lines(merged);
  const std::array<std::vector<std::string_view>, 2> lines = {text::split_lines(left), text::split_lines(right)};
  // A side's new code is diffed out only once the other side changes a
  // field's type.
  std::optional<std::set<std::string_view>> kept;
  std::array<std::optional<std::vector<bool>>, 2> added;
  const auto added_of = [&](std::size_t s) -> const std::vector<bool>* {
    if (!added[s]) {
      if (!kept) kept.emplace(merged_lines.begin(), merged_lines.end());
      added[s] = inserted_lines(base_lines, lines[s]);
      for (std::size_t k = 0; k < lines[s].size(); ++k) (*added[s])[k] = (*added[s])[k] && kept->contains(lines[s][k]);
    }
    return &*added[s];
  };
  return changed_field_type_problem(kotlin ? FieldSyntax::Kotlin : FieldSyntax::CFamily, base_lines, merged_lines,
                                    SideLines{&lines[0], &lines[1]}, added_of);
}

namespace {

// The size a line declares a fixed-size table with ("int xs[3] = {",
// "constexpr std::array<std::string_view, 3> kNames = {"), by the table's
// name; none for other lines.
std::optional<std::pair<std::string, std::size_t>> declared_size(std::string_view t) {
  const std::size_t eq = t.find('=');
  if (eq == std::string_view::npos || !text::trim(t.substr(eq + 1)).starts_with('{')) return std::nullopt;
  const std::string_view head = text::trim_end(t.substr(0, eq));
  std::string_view size, name;
  if (head.ends_with(']')) {
    const std::size_t open = head.rfind('[');
    if (open == std::string_view::npos) return std::nullopt;
    size = head.substr(open + 1, head.size() - open - 2);
    name = ident_before(head, open);
  } else if (const std::size_t arr = head.find("std::array<"); arr != std::string_view::npos) {
    const std::size_t close = head.rfind('>');
    const std::size_t comma = head.rfind(',', close);
    if (close == std::string_view::npos || comma == std::string_view::npos || comma < arr) return std::nullopt;
    size = text::trim(head.substr(comma + 1, close - comma - 1));
    name = ident_before(head, head.size());
  }
  if (name.empty() || size.empty() || !std::ranges::all_of(size, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  return std::pair{std::string(name), static_cast<std::size_t>(std::stoul(std::string(size)))};
}

// Each fixed-size table a C or C++ text initialises whose initialiser
// holds more elements than its declared size, with the two counts.
std::map<std::string, std::pair<std::size_t, std::size_t>> overfull_tables(std::string_view text) {
  std::map<std::string, std::pair<std::size_t, std::size_t>> out;
  const auto lines = text::split_lines(text);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view first = config_code_of(lines[k], false);
    const auto declared = declared_size(first);
    if (!declared) continue;
    // The top-level elements between the initialiser's braces.
    int depth = 0;
    std::size_t elements = 0;
    bool pending = false, done = false;
    for (std::size_t n = k; n < lines.size() && !done; ++n) {
      std::string_view t = config_code_of(lines[n], false);
      if (n == k) t = t.substr(t.find('=') + 1);
      for (std::size_t i = 0; i < t.size() && !done; ++i) {
        const char c = t[i];
        if (c == '"' || c == '\'') {
          for (++i; i < t.size() && t[i] != c; ++i)
            if (t[i] == '\\') ++i;
          pending = pending || depth >= 1;
        } else if (c == '{' || c == '(' || c == '[') {
          if (depth >= 1) pending = true;
          ++depth;
        } else if (c == '}' || c == ')' || c == ']') {
          done = --depth == 0;
        } else if (c == ',' && depth == 1) {
          elements += pending;
          pending = false;
        } else if (depth >= 1 && c != ' ' && c != '\t') {
          pending = true;
        }
      }
    }
    elements += pending;
    if (done && elements > declared->second) out[declared->first] = {declared->second, elements};
  }
  return out;
}

}  // namespace

std::string table_size_problem(std::string_view path, std::string_view base, std::string_view left,
                               std::string_view right, std::string_view merged) {
  const std::string_view ext = path_extension(path);
  if (ext != "c" && ext != "h" && (!is_brace_code(path) || ext == "java" || ext == "cs")) return {};
  const auto now = overfull_tables(merged);
  if (now.empty()) return {};
  std::set<std::string> before;
  for (const std::string_view text : {base, left, right})
    for (const auto& [name, counts] : overfull_tables(text)) before.insert(name);
  for (const auto& [name, counts] : now) {
    if (before.contains(name)) continue;
    return fmt::format("the merged file's table '{}' is declared to hold {} elements but is given {}: each side "
                       "sized it for its own; merge it by hand",
                       name, counts.first, counts.second);
  }
  return {};
}

}  // namespace zorv
