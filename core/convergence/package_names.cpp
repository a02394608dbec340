/*
 * Finds top-level names that the two sides of a merge each add in different files of one shared
 * scope (a Go package, a Kotlin package, a C# namespace, a Swift module), where the merged program
 * would declare the name twice. It reads declarations line by line rather than through a parser:
 * `line_starts` gives the bracket depth at each line, and a reader per language turns top-level
 * lines into keys that say which declarations clash. `added_names` subtracts the base's keys from
 * one side's, and `package_name_problems` indexes the left side's additions by scope and key, then
 * looks up the right side's.
 */
#include "core/convergence/package_names.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/code_text.hpp"
#include "core/foundation/language.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

// The values index the `kLexis` table in `line_starts`, so a language added here needs its entry
// there at the same position.
enum class Scope : std::uint8_t { None, Go, Kotlin, CSharp, Swift };

// Goes by the ending alone, so "build.gradle.kts" gives None and the file takes no part in the
// check.
Scope scope_of(std::string_view path) {
  if (path.ends_with(".go")) return Scope::Go;
  if (path.ends_with(".kt")) return Scope::Kotlin;
  if (path.ends_with(".cs")) return Scope::CSharp;
  if (path.ends_with(".swift")) return Scope::Swift;
  return Scope::None;
}

// The name `s` starts with, or empty when it starts with none. A quoted name keeps both
// backquotes, so the result's size is what a caller skips to get past the name; an unclosed quote
// gives empty.
std::string_view ident_at(std::string_view s) {
  if (!s.empty() && s[0] == '`') {  // Kotlin and Swift quote a keyword used as a name
    const std::size_t close = s.find('`', 1);
    return close == std::string_view::npos ? std::string_view() : s.substr(0, close + 1);
  }
  return analyzer_detail::ident_prefix(s, "_$");
}

// Drops the first word of `t` and the blanks after it.
std::string_view after_word(std::string_view t, std::string_view word) {
  // `t` must start with `word`: nothing is compared here, and substr throws when `word` is longer
  // than `t`.
  return text::trim(t.substr(word.size()));
}

// The word must end where it matches: "type Foo" starts with the word "type", "typeName" does not.
bool starts_with_word(std::string_view t, std::string_view word) {
  return t.starts_with(word) && analyzer_detail::ident_prefix(t.substr(word.size()), "_$").empty();
}

// Where each line of a text starts: inside code or inside a comment or a
// string that runs over lines, and how deep in braces and parentheses.
struct LineStart {
  // A view into the text given to `line_starts`, which has to outlive these records.
  std::string_view text;
  bool in_code = true;
  int braces = 0;
  int parens = 0;
};

std::vector<LineStart> line_starts(std::string_view text, Scope scope) {
  // In the order of `Scope`, whose value is the index.
  static constexpr Lexis kLexis[] = {Lexis::None, Lexis::Go, Lexis::Kotlin, Lexis::CSharp, Lexis::Swift};
  const std::vector<std::string_view> lines = text::split_lines(text);
  const CodeText code = code_text(lines, kLexis[static_cast<std::size_t>(scope)]);
  std::vector<LineStart> out;
  out.reserve(lines.size());
  int braces = 0;
  int parens = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // Recorded before the line's own brackets are counted: "func f() {" starts at depth 0, its
    // body at 1, and its closing "}" still at 1. The readers rely on this to take a declaration's
    // header as top level and its closing line as inside.
    out.push_back({lines[k], code.in_code[k] != 0, braces, parens});
    for (const char c : code.line(k)) {
      // Closers stop at 0, so a stray one cannot push later top-level lines to a negative depth,
      // where the tests for 0 would pass over them.
      if (c == '{') ++braces;
      else if (c == '}') braces = std::max(braces - 1, 0);
      else if (c == '(') ++parens;
      else if (c == ')') parens = std::max(parens - 1, 0);
    }
  }
  return out;
}

// One name a file declares in its package's shared scope: `key` compares
// (a Go method by its type, a Kotlin function by its parameter types),
// `shown` is what a person reads.
struct Declared {
  std::string key;
  std::string shown;
};

// `package` stays empty when the file states none. `names` is in file order and may hold a key
// more than once.
struct FileNames {
  std::string package;
  std::vector<Declared> names;
};

// The names before the type or "=" of a Go "var a, b int = …" line.
void go_name_list(std::string_view t, std::vector<Declared>& out) {
  // "a, b int = 1" gives a and b: after b comes "int", not a comma, so the reading ends there. The
  // blank name "_" is passed over because it declares nothing, but names after it are still read.
  while (true) {
    const std::string_view name = ident_at(t);
    if (name.empty()) return;
    if (name != "_") out.push_back({std::string(name), std::string(name)});
    t = text::trim(t.substr(name.size()));
    if (!t.starts_with(',')) return;
    t = text::trim(t.substr(1));
  }
}

// The type a Go method's receiver names: "(s *Cache[K, V])" gives "Cache".
std::string_view go_receiver(std::string_view receiver) {
  // For "s *Cache[K, V]", cutting at the bracket leaves "s *Cache", and what follows the last
  // blank or star is "Cache". A receiver without a variable, "Cache", has neither and is taken
  // whole.
  std::string_view r = text::trim(receiver);
  if (const std::size_t bracket = r.find('['); bracket != std::string_view::npos) r = r.substr(0, bracket);
  r = text::trim(r);
  const std::size_t star = r.find_last_of(" \t*");
  return ident_at(star == std::string_view::npos ? r : r.substr(star + 1));
}

// Walks the file once with a small state: outside a group it reads declarations at depth 0, inside
// one it reads members until the depth is back at 0. Functions, types, variables and constants go
// by their bare name, since Go keeps them in one namespace; methods and fields go by "Type.name".
FileNames go_names(std::string_view text) {
  FileNames out;
  const auto lines = line_starts(text, Scope::Go);
  // Names is a "var (" or "const (" group, Types a "type (" group, Struct the body of the struct
  // named in `struct_name`.
  enum class Group : std::uint8_t { None, Names, Types, Struct };
  Group group = Group::None;
  std::string struct_name;
  for (const LineStart& l : lines) {
    if (!l.in_code) continue;
    const std::string_view t = text::trim(l.text);
    if (t.empty() || t.starts_with("//")) continue;
    if (group == Group::Struct) {
      // The first line that starts at depth 0 is past the body. It is not used up here but falls
      // through to be read as a declaration of its own.
      if (l.braces == 0) {
        group = Group::None;
      } else {
        // Depth 1 is the struct's own body; the fields of an anonymous struct nested in it start
        // deeper and are left out.
        if (l.braces == 1 && t != "}") {
          // "Name, Other T" or an embedded "sync.Mutex" / "*Base": the
          // field a method of that name would clash with.
          const std::size_t dot = t.find('.');
          const std::string_view first = ident_at(t.starts_with('*') ? t.substr(1) : t);
          const std::string_view after = text::trim(t.substr(std::min(t.size(), first.size())));
          std::vector<Declared> fields;
          if (after.empty() || after.starts_with('`') || after.starts_with("//")) {
            // A name with nothing after it but a tag or a comment is an embedded type, and Go
            // names the field after the type.
            fields.push_back({std::string(first), std::string(first)});
          } else if (dot != std::string_view::npos && dot == (t.starts_with('*') ? 1 : 0) + first.size()) {
            // The dot sits directly behind the first name, so "sync.Mutex" is an embedded type
            // whose field is "Mutex". In "mu sync.Mutex" the dot comes later, and the line goes to
            // `go_name_list`, which gives "mu".
            const std::string_view embedded = ident_at(t.substr(dot + 1));
            fields.push_back({std::string(embedded), std::string(embedded)});
          } else {
            go_name_list(t, fields);
          }
          for (Declared& d : fields) {
            if (d.key.empty() || d.key == "_") continue;
            // The same form as a method's key, so a field "Cache.size" added in one file meets a
            // method "Cache.size" added in another, which Go refuses on one type.
            out.names.push_back({struct_name + "." + d.key, struct_name + "." + d.shown});
          }
        }
        continue;
      }
    }
    if (group == Group::Names || group == Group::Types) {
      if (l.parens == 0) {
        group = Group::None;
      } else {
        // Just the group's own entries: the lines inside a multi-line value such as "x =
        // map[string]int{" start at a deeper brace and are skipped. The closing ")" also starts at
        // depth 1 but yields no name.
        if (l.parens == 1 && l.braces == 0) {
          if (group == Group::Names) {
            go_name_list(t, out.names);
          } else if (const std::string_view name = ident_at(t); !name.empty() && name != ")") {
            out.names.push_back({std::string(name), std::string(name)});
          }
        }
        continue;
      }
    }
    if (l.braces != 0 || l.parens != 0) continue;
    if (starts_with_word(t, "package")) {
      if (out.package.empty()) out.package = ident_at(after_word(t, "package"));
    } else if (starts_with_word(t, "func")) {
      std::string_view rest = after_word(t, "func");
      if (rest.starts_with('(')) {
        const std::size_t close = rest.find(')');
        if (close == std::string_view::npos) continue;
        const std::string_view type = go_receiver(rest.substr(1, close - 1));
        const std::string_view name = ident_at(text::trim(rest.substr(close + 1)));
        if (type.empty() || name.empty() || name == "_") continue;
        // The type is part of the key because methods of one name on two types do not clash.
        out.names.push_back({fmt::format("{}.{}", type, name), fmt::format("{}.{}", type, name)});
      } else if (const std::string_view name = ident_at(rest); !name.empty() && name != "init" && name != "_") {
        out.names.push_back({std::string(name), std::string(name)});
      }
    } else if (starts_with_word(t, "type")) {
      const std::string_view rest = after_word(t, "type");
      if (rest.starts_with('(')) {
        group = Group::Types;
        continue;
      }
      const std::string_view name = ident_at(rest);
      if (name.empty()) continue;
      out.names.push_back({std::string(name), std::string(name)});
      // What follows the name, past any type parameters: "Set[K comparable] struct {" leaves
      // "struct {".
      std::string_view shape = text::trim(rest.substr(name.size()));
      if (shape.starts_with('[')) {
        const std::size_t close = shape.find(']');
        shape = close == std::string_view::npos ? std::string_view() : text::trim(shape.substr(close + 1));
      }
      // The brace has to end the line for a body to follow; "struct{}" on one line opens no group,
      // and the next line is read at top level.
      if (starts_with_word(shape, "struct") && shape.ends_with('{')) {
        group = Group::Struct;
        struct_name = std::string(name);
      }
    } else if (starts_with_word(t, "var") || starts_with_word(t, "const")) {
      const std::string_view rest = after_word(t, starts_with_word(t, "var") ? "var" : "const");
      if (rest.starts_with('(')) {
        group = Group::Names;
      } else {
        go_name_list(rest, out.names);
      }
    }
  }
  return out;
}

// A line's words of the given set dropped from its start, with
// annotations and attributes ("@Inject", "@available(iOS 15, *)",
// "[Obsolete]") before them. `dropped` receives the words.
std::string_view strip_modifiers(std::string_view t, std::initializer_list<std::string_view> words,
                                 std::set<std::string_view>& dropped) {
  // Each round takes off one annotation or one word and starts again, so their order and number do
  // not matter: "@Inject private inline fun f()" leaves "fun f()" with private and inline in
  // `dropped`. The set holds views of `words`, not of the line.
  for (bool again = true; again;) {
    again = false;
    t = text::trim(t);
    if (t.starts_with('@') || t.starts_with('[')) {
      // An annotation's or attribute's arguments end at its bracket.
      const char open = t[0] == '[' ? '[' : '(';
      const char close = open == '[' ? ']' : ')';
      // For "@available(iOS 15, *)" `i` lands on the "(" after the name, and the loop below runs
      // to its matching ")". An attribute starts at its bracket, so `i` stays 0.
      std::size_t i = t[0] == '[' ? 0 : 1 + ident_at(t.substr(1)).size();
      // Takes in the rest of a qualified annotation, such as ":JvmName" in "@file:JvmName", so
      // that its tail is not left behind as the start of the declaration.
      i += analyzer_detail::ident_prefix(t.substr(i), "_$.:").size();
      if (i < t.size() && t[i] == open) {
        int depth = 0;
        for (; i < t.size(); ++i) {
          if (t[i] == open) ++depth;
          if (t[i] == close && --depth == 0) break;
        }
        // The arguments run on past this line. Empty text matches no keyword, so the callers take
        // the line as declaring nothing.
        if (i == t.size()) return {};
        ++i;
      }
      t = t.substr(i);
      again = true;
      continue;
    }
    for (std::string_view w : words) {
      if (starts_with_word(t, w)) {
        dropped.insert(w);
        t = t.substr(w.size());
        again = true;
        break;
      }
    }
  }
  return t;
}

// The text from `lines[i]`'s `from` up to the bracket that closes the one
// there, over a few lines at most, without its brackets.
std::string bracketed(const std::vector<LineStart>& lines, std::size_t i, std::string_view from) {
  // `from` starts at the opening bracket. "(a: Int, b: (Int) -> Unit)" gives "a: Int, b: (Int) ->
  // Unit": the outer pair is dropped and inner ones are kept.
  std::string out;
  int depth = 0;
  std::string_view s = from;
  // The limit of 40 lines, the first included, bounds the reading when the bracket is not closed;
  // what was gathered so far is then returned.
  for (std::size_t k = i; k < lines.size() && k < i + 40; ++k) {
    if (k > i) s = lines[k].text;
    for (char c : s) {
      if (c == '(') {
        if (depth++ == 0) continue;
      } else if (c == ')') {
        if (--depth == 0) return out;
      }
      if (depth > 0) out += c;
    }
    out += ' ';
  }
  return out;
}

// Parameters cut at top-level commas.
std::vector<std::string_view> split_params(std::string_view s) {
  std::vector<std::string_view> out;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    // A comma is supplied past the end so the last parameter is cut like the others.
    const char c = i < s.size() ? s[i] : ',';
    if (c == '(' || c == '<' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == '>' || c == ']' || c == '}') --depth;
    // The ">" of an arrow counts as a closer too: after "f: (Int) -> Unit" the depth is -1, and
    // the comma behind it must still cut. Empty pieces are dropped, so a trailing comma adds no
    // parameter.
    if (c == ',' && depth <= 0) {
      const std::string_view p = text::trim(s.substr(start, i - start));
      if (!p.empty()) out.push_back(p);
      start = i + 1;
    }
  }
  return out;
}

// Makes types compare alike however they are spaced: "Map<K, V>" and "Map<K,V>" give one key.
std::string squeezed(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '\t') out += c;
  }
  return out;
}

// A parameter's type: what follows its ":", less a default.
std::string param_type(std::string_view p) {
  // "n: Int = 3" gives "Int". The default is left out because two functions that differ in it
  // alone still clash.
  const std::size_t colon = p.find(':');
  std::string_view type = colon == std::string_view::npos ? p : p.substr(colon + 1);
  if (const std::size_t eq = type.find('='); eq != std::string_view::npos) type = type.substr(0, eq);
  return squeezed(type);
}

// Calls `each(lines, i, t)` for each line `i` that starts a declaration at
// the top level of the file, `t` its text less the modifiers; a private or
// file-private one, seen in its own file only, is skipped.
template <typename Each>
void each_top_level(std::string_view text, Scope scope, std::initializer_list<std::string_view> modifiers, Each each) {
  const auto lines = line_starts(text, scope);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LineStart& l = lines[i];
    if (!l.in_code || l.braces != 0 || l.parens != 0) continue;
    std::set<std::string_view> dropped;
    const std::string_view t = strip_modifiers(l.text, modifiers, dropped);
    if (dropped.contains("private") || dropped.contains("fileprivate")) continue;
    // `t` may be empty, as for an annotation on a line of its own; the declaration below it then
    // gets its own call.
    each(lines, i, t);
  }
}

// Keys begin with the kind of declaration ("type", "fun", "prop"), so a property and a function of
// one name do not meet.
FileNames kotlin_names(std::string_view text) {
  FileNames out;
  const std::initializer_list<std::string_view> modifiers = {"public", "internal", "private", "protected", "inline", "suspend", "operator", "infix",
                          "tailrec", "external", "data", "sealed", "abstract", "open", "final", "enum", "annotation",
                          "inner", "value", "const", "lateinit", "actual", "expect"};
  each_top_level(text, Scope::Kotlin, modifiers, [&](const std::vector<LineStart>& lines, std::size_t i,
                                                     std::string_view t) {
    if (starts_with_word(t, "package")) {
      if (out.package.empty()) out.package = text::trim(after_word(t, "package"));
      return;
    }
    if (starts_with_word(t, "fun")) {
      std::string_view rest = after_word(t, "fun");
      // "fun interface Handler" declares a type, so it gets the same key as a class or interface
      // Handler would.
      if (starts_with_word(rest, "interface")) {
        const std::string_view name = ident_at(after_word(rest, "interface"));
        if (!name.empty()) out.names.push_back({fmt::format("type {}", name), std::string(name)});
        return;
      }
      if (rest.starts_with('<')) {
        // The blank after ">" finds the end of nested parameters: in "<T : List<X>> sum(" the
        // first ">" is followed by another, so the second one matches.
        const std::size_t close = rest.find("> ");
        if (close == std::string_view::npos) return;
        rest = text::trim(rest.substr(close + 1));
      }
      const std::size_t open = rest.find('(');
      if (open == std::string_view::npos) return;
      const std::string_view head = text::trim(rest.substr(0, open));  // "name" or "Receiver.name"
      std::string types;
      // "fun String.pad(n: Int, c: Char = ' ')" gets the key "fun String.pad(Int,Char,)".
      // Overloads thus stay apart, while parameter names and defaults make no difference. The
      // parameters may run over the following lines.
      for (std::string_view p : split_params(bracketed(lines, i, rest.substr(open)))) {
        types += param_type(p);
        types += ',';
      }
      out.names.push_back({fmt::format("fun {}({})", head, types), std::string(head)});
    } else if (starts_with_word(t, "class") || starts_with_word(t, "interface") || starts_with_word(t, "object") ||
               starts_with_word(t, "typealias")) {
      const std::string_view name = ident_at(text::trim(t.substr(t.find_first_of(" \t") + 1)));
      if (!name.empty()) out.names.push_back({fmt::format("type {}", name), std::string(name)});
    } else if (starts_with_word(t, "val") || starts_with_word(t, "var")) {
      std::string_view rest = text::trim(t.substr(3));
      // An extension property with type parameters of its own is not compared.
      if (rest.starts_with('<')) return;
      std::string_view name = rest.substr(0, rest.find_first_of(":=( \t"));
      if (!name.empty()) out.names.push_back({fmt::format("prop {}", name), std::string(name)});
    }
  });
  return out;
}

// Has its own loop instead of `each_top_level`, since a type inside a namespace's braces is still
// one that other files can clash with.
FileNames csharp_names(std::string_view text) {
  FileNames out;
  const auto lines = line_starts(text, Scope::CSharp);
  // The namespaces open at each brace depth; a type declared while only
  // namespaces are open is a member of the innermost.
  std::vector<std::string> open_namespaces;
  // Kept apart from `open_namespaces` because "namespace A;" opens no brace, and the number of
  // open namespaces is compared with the brace depth.
  std::string file_namespace;
  std::string namespace_before_brace;  // "namespace A" with its brace on the next line
  for (const LineStart& l : lines) {
    if (!l.in_code) continue;
    while (static_cast<int>(open_namespaces.size()) > l.braces) open_namespaces.pop_back();
    const std::string_view t = text::trim(l.text);
    // The brace line itself starts at the outer depth; the lines after it start one deeper,
    // matching the entry added here.
    if (!namespace_before_brace.empty() && t.starts_with('{')) {
      open_namespaces.push_back(std::move(namespace_before_brace));
      namespace_before_brace.clear();
      continue;
    }
    // The two are equal just when no brace but a namespace's is open. In "namespace A {", a class
    // B starts at depth 1 with one namespace open and is read; a class nested in B starts at depth
    // 2 and is skipped.
    if (static_cast<int>(open_namespaces.size()) != l.braces) continue;
    if (starts_with_word(t, "namespace")) {
      std::string_view name = after_word(t, "namespace");
      const bool file_scoped = name.ends_with(';');
      const std::size_t end = name.find_first_of(";{ \t");
      name = name.substr(0, end);
      if (file_scoped) {
        file_namespace = std::string(name);
      } else if (t.ends_with('{')) {
        // A dotted name such as "A.B" is one entry, as it opens one brace.
        open_namespaces.push_back(std::string(name));
      } else {
        namespace_before_brace = std::string(name);
      }
      continue;
    }
    std::set<std::string_view> dropped;
    std::string_view rest = strip_modifiers(
        t, {"public", "internal", "private", "protected", "static", "sealed", "abstract", "readonly", "unsafe", "ref",
            "new", "file", "partial"},
        dropped);
    // A partial type is meant to be spread over files; a "file" one is
    // seen in its own file only.
    if (dropped.contains("partial") || dropped.contains("file")) continue;
    std::string_view kind;
    for (std::string_view k : {"class", "struct", "interface", "enum", "record"}) {
      if (starts_with_word(rest, k)) kind = k;
    }
    if (kind.empty()) continue;
    rest = after_word(rest, kind);
    // In "record struct Point" the second word belongs to the kind, and the name comes after it.
    if (kind == "record" && (starts_with_word(rest, "class") || starts_with_word(rest, "struct")))
      rest = text::trim(rest.substr(rest.find_first_of(" \t") + 1));
    const std::string_view name = ident_at(rest);
    if (name.empty()) continue;
    // Foo and Foo<T> are two types.
    std::size_t arity = 0;
    if (rest.substr(name.size()).starts_with('<')) {
      // One parameter plus one for each comma: "Foo<T, U>" has arity 2, and plain "Foo" keeps 0.
      arity = 1;
      for (char c : rest.substr(name.size(), rest.find('>') - name.size())) arity += c == ',';
    }
    std::string ns = file_namespace;
    for (const std::string& n : open_namespaces) ns += (ns.empty() ? "" : ".") + n;
    // The key ends up as "Shop.Api:type Foo`0" once the namespace is put before it below. The
    // comparison rests on that key, while `package` keeps the first type's namespace for the
    // message.
    out.names.push_back({fmt::format("type {}`{}", name, arity), std::string(name)});
    if (out.package.empty()) out.package = ns;
    out.names.back().key = fmt::format("{}:{}", ns, out.names.back().key);
  }
  return out;
}

// Functions are keyed with their signature and may be overloaded; types, variables and constants
// share the "name" prefix, so a class and a "let" of one name do meet. An extension matches no
// keyword here and adds no name.
FileNames swift_names(std::string_view text) {
  FileNames out;
  const std::initializer_list<std::string_view> modifiers = {"public", "internal", "open", "final", "indirect", "nonisolated", "private", "fileprivate"};
  each_top_level(text, Scope::Swift, modifiers, [&](const std::vector<LineStart>& lines, std::size_t i,
                                                    std::string_view t) {
    if (starts_with_word(t, "func")) {
      const std::string_view rest = after_word(t, "func");
      const std::string_view name = ident_at(rest);
      const std::size_t open = rest.find('(');
      if (name.empty() || open == std::string_view::npos) return;
      // Swift tells overloads apart by argument labels and types.
      std::string signature;
      for (std::string_view p : split_params(bracketed(lines, i, rest.substr(open)))) {
        // The first word of a parameter is its label: "at x: Int, _ y: String" gives
        // "at:Int,_:String,". The inner names x and y do not take part.
        signature += squeezed(ident_at(p));
        signature += ':';
        signature += param_type(p);
        signature += ',';
      }
      out.names.push_back({fmt::format("func {}({})", name, signature), std::string(name)});
    } else {
      for (std::string_view k : {"struct", "class", "enum", "protocol", "actor", "typealias", "let", "var"}) {
        if (!starts_with_word(t, k)) continue;
        const std::string_view name = ident_at(after_word(t, k));
        if (!name.empty()) out.names.push_back({fmt::format("name {}", name), std::string(name)});
        break;
      }
    }
  });
  return out;
}

FileNames names_of(std::string_view text, Scope scope) {
  switch (scope) {
    case Scope::Go:
      return go_names(text);
    case Scope::Kotlin:
      return kotlin_names(text);
    case Scope::CSharp:
      return csharp_names(text);
    case Scope::Swift:
      return swift_names(text);
    case Scope::None:
      break;
  }
  return {};
}

// The files that share one scope: a Go package is one directory; a Swift
// module is a target's folder under Sources/ or Tests/ (the whole project
// where there is none); Kotlin and C# name theirs.
std::string scope_key(std::string_view path, Scope scope, const FileNames& names) {
  switch (scope) {
    case Scope::Go:
      // The package name is there beside the folder because "app" and "app_test" may share one
      // folder without sharing names.
      return fmt::format("go:{}:{}", path_directory(path), names.package);
    case Scope::Kotlin:
      // The folder plays no part: files of one package meet wherever they lie.
      return fmt::format("kotlin:{}", names.package);
    case Scope::CSharp:
      return "csharp";  // the namespace is part of each name's key
    case Scope::Swift:
      for (std::string_view root : {"Sources/", "Tests/"}) {
        // The root has to be a whole path component, so "MySources/" does not count.
        // "pkg/Sources/App/Net/A.swift" gives "swift:pkg/Sources/App".
        std::size_t at = path.find(root);
        while (at != std::string_view::npos && at != 0 && path[at - 1] != '/') at = path.find(root, at + 1);
        if (at == std::string_view::npos) continue;
        const std::size_t target_end = path.find('/', at + root.size());
        // A file lying directly in the root has no target folder and falls to the shared "swift:"
        // scope unless the other root matches.
        if (target_end != std::string_view::npos) return fmt::format("swift:{}", path.substr(0, target_end));
      }
      return "swift:";
    case Scope::None:
      break;
  }
  return {};
}

std::string_view scope_words(Scope scope) {
  switch (scope) {
    case Scope::Go:
    case Scope::Kotlin:
      return "package";
    case Scope::CSharp:
      return "namespace";
    default:
      return "module";
  }
}

// What one side newly declares in a file: its names less the base's.
struct Added {
  // `scope` and `key` together identify a declaration; `shown`, `where` and `scope_word` serve the
  // message.
  std::string scope;
  std::string key;
  std::string shown;
  std::string where;  // "package app", "namespace Shop.Api"
  std::string_view scope_word;
  // Points into the caller's `ProjectFile`, which has to outlive this record.
  const std::string* path;
};

// Reads one side of one file. A side without the file, or with the base's very text, adds nothing
// and is not parsed; without a base, each name found counts as added.
std::vector<Added> added_names(const ProjectFile& f, const std::string* side) {
  std::vector<Added> out;
  const Scope scope = scope_of(f.path);
  if (!side || (f.base && *f.base == *side)) return out;
  const FileNames now = names_of(*side, scope);
  std::set<std::string> before;
  if (f.base) {
    // Compared by key, so a Kotlin or Swift function whose parameter types change counts as newly
    // added, while one moved within the file does not.
    for (Declared& d : names_of(*f.base, scope).names) before.insert(std::move(d.key));
  }
  const std::string scope_name = scope_key(f.path, scope, now);
  const std::string where = now.package.empty() ? fmt::format("one {}", scope_words(scope))
                                                : fmt::format("{} {}", scope_words(scope), now.package);
  for (const Declared& d : now.names) {
    if (!before.contains(d.key)) out.push_back({scope_name, d.key, d.shown, where, scope_words(scope), &f.path});
  }
  return out;
}

bool shares_package_scope(std::string_view path) { return scope_of(path) != Scope::None; }

}  // namespace

// If the left side adds "func Load" in app/a.go and the right in app/b.go, both of package app,
// the two share the scope "go:app:app" and the key "Load", and the problem is reported on
// app/b.go.
std::vector<CrossFileProblem> package_name_problems(const std::vector<ProjectFile>& files,
                                                    std::string_view left_label, std::string_view right_label) {
  // Only a scope both sides add to can hold a name added twice.
  std::set<std::string_view> left_dirs;
  std::set<std::string_view> right_dirs;
  bool scoped_by_name = false;
  for (const ProjectFile& f : files) {
    const Scope scope = scope_of(f.path);
    if (scope == Scope::None) continue;
    // A Go scope lies in one folder, but the other languages' scopes can span folders, so one such
    // file is enough to rule out the folder test below.
    scoped_by_name = scoped_by_name || scope != Scope::Go;
    // A file the side deleted or left as in the base can add no name, so its folder does not
    // count.
    if (f.left && !(f.base && *f.base == *f.left)) left_dirs.insert(path_directory(f.path));
    if (f.right && !(f.base && *f.base == *f.right)) right_dirs.insert(path_directory(f.path));
  }
  std::vector<CrossFileProblem> out;
  if (left_dirs.empty() || right_dirs.empty()) return out;
  // With Go files alone and no folder changed on both sides, no scope can be shared, and the
  // result is known without parsing a text.
  if (!scoped_by_name && std::ranges::none_of(right_dirs, [&](std::string_view d) { return left_dirs.contains(d); }))
    return out;
  std::map<std::pair<std::string, std::string>, Added> left_added;
  for (const ProjectFile& f : files) {
    if (!shares_package_scope(f.path)) continue;
    for (Added& a : added_names(f, f.left)) {
      // The key is copied out first because `a` is moved from in the next statement. When the left
      // side adds one key in several files, the first in the order of `files` is kept.
      auto key = std::pair(a.scope, a.key);
      left_added.try_emplace(std::move(key), std::move(a));
    }
  }
  if (left_added.empty()) return out;
  for (const ProjectFile& f : files) {
    if (!shares_package_scope(f.path)) continue;
    for (const Added& a : added_names(f, f.right)) {
      const auto found = left_added.find({a.scope, a.key});
      // A name both sides add to the same path is not a clash between two files and is passed
      // over.
      if (found == left_added.end() || *found->second.path == f.path) continue;
      out.push_back({f.path,
                     fmt::format("{} declares '{}' in '{}' and {} declares it in '{}', both in {}: the "
                                         "merged {} declares it twice. Merge by hand, keeping one or renaming one",
                                         left_label, found->second.shown, *found->second.path, right_label, f.path,
                                         a.where, a.scope_word),
                     "NameDeclaredTwice"});
      // One problem a file is enough: the first clashing name is reported and the rest of this
      // file's names are not looked up.
      break;
    }
  }
  return out;
}

}  // namespace zorv
