/*
 * Finds, in Java, Kotlin, C#, C and C++ files, declarations that one side of a merge took away or
 * gave other argument counts, and lines of another file that still use them. The reading is a
 * light textual scan, not a parse: read_file hands the blanked code to Reader, which splits it
 * into statements and records declarations. gone_names compares two versions of a file, drop_moved
 * strikes the losses that merely changed place, and new_use tests added lines against what is
 * left. new_use answers with an index into that list, so drop_moved has to run before it. Argument
 * counts travel as a 64-bit mask, bit n standing for n arguments.
 */
#include "core/convergence/cross_file_brace.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>
#include <tuple>

#include "core/convergence/code_text.hpp"
#include "core/foundation/language.hpp"
#include "core/foundation/text.hpp"

namespace zorv::brace {

// Bytes from 0x80 up count as word characters, so a UTF-8 identifier stays in one piece. The cast
// to unsigned comes first because std::isalnum is undefined for negative values.
bool word_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) || c == '_' || c == '$';
}

// Both neighbours of a match must be non-word characters: "send" in "resend send(" gives place 7
// and not 2. The places ascend.
std::vector<std::size_t> word_places(std::string_view code, std::string_view name) {
  std::vector<std::size_t> out;
  for (std::size_t at = code.find(name); at != std::string_view::npos; at = code.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at > 0 && word_char(code[at - 1])) || (end < code.size() && word_char(code[end]))) continue;
    out.push_back(at);
  }
  return out;
}

void add_words(std::string_view s, std::unordered_set<std::string>& out) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t end = i;
    while (end < s.size() && word_char(s[end])) ++end;
    if (end > i) out.emplace(s.substr(i, end - i));
    // A run of word characters is skipped whole, and any other character moves on by one; without
    // the i + 1 the loop would stand still on a space.
    i = std::max(end, i + 1);
  }
}

// Tells a name particular enough to be recognised without knowing the type it is called on.
// "sendMail" passes by its d-to-M step and "MAX_SIZE" by its inner underscore, while "send" is too
// short. An underscore at either end doesn't count.
bool compound_name(std::string_view name) {
  if (name.size() < 6) return false;
  for (std::size_t i = 1; i + 1 < name.size(); ++i) {
    if (name[i] == '_' || (std::islower(static_cast<unsigned char>(name[i - 1])) &&
                           std::isupper(static_cast<unsigned char>(name[i]))))
      return true;
  }
  return false;
}

namespace {

// Java and Kotlin share one family, so a name gone from a Java file is also looked for in Kotlin
// code. Family 0 is left for extensions this file doesn't read.
constexpr int kJvm = 1;
constexpr int kCSharp = 2;
constexpr int kC = 3;

bool is_header(std::string_view path) {
  static constexpr std::string_view kHeaders[] = {"h", "hh", "hpp", "hxx", "h++", "inl", "ipp"};
  return std::ranges::find(kHeaders, path_extension(path)) != std::end(kHeaders);
}

bool kotlin(std::string_view path) {
  const std::string_view ext = path_extension(path);
  return ext == "kt" || ext == "kts";
}

std::string_view identifier_at(std::string_view s, std::size_t at) {
  std::size_t end = at;
  while (end < s.size() && word_char(s[end])) ++end;
  return s.substr(at, end - at);
}

// The identifier that ends just before `end` (spaces skipped).
std::string_view identifier_before(std::string_view s, std::size_t end) {
  while (end > 0 && s[end - 1] == ' ') --end;
  std::size_t start = end;
  while (start > 0 && word_char(s[start - 1])) --start;
  return s.substr(start, end - start);
}

// Where the bracket opened at `open` closes; npos when it does not in `s`.
std::size_t closing(std::string_view s, std::size_t open) {
  // One depth serves all three bracket kinds, and angle brackets are not counted. `open` has to
  // stand on an opening bracket; npos is allowed and gives npos back, because the loop then
  // doesn't run.
  int depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    if (s[i] == '(' || s[i] == '[' || s[i] == '{') ++depth;
    if ((s[i] == ')' || s[i] == ']' || s[i] == '}') && --depth == 0) return i;
  }
  return std::string_view::npos;
}

// `s` split at the commas outside brackets (angle brackets too when
// `angles`: a parameter's generic type); an empty `s` has no item.
std::vector<std::string_view> top_level_items(std::string_view s, bool angles) {
  std::vector<std::string_view> out;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '(' || c == '[' || c == '{' || (angles && c == '<')) ++depth;
    // Depth stops at zero, so a stray ">" such as the one in "->" can't push it below and hide
    // later commas. With `angles`, "Map<K, V> m, int n" gives two items; without it, three.
    if ((c == ')' || c == ']' || c == '}' || (angles && c == '>')) && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      out.push_back(text::trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  // A trailing comma leaves an empty last item, since the list already holds something. Callers
  // therefore have to cope with empty items, as arity does.
  if (const std::string_view last = text::trim(s.substr(start)); !last.empty() || !out.empty()) out.push_back(last);
  return out;
}

// A declaration read from a file version.
struct Decl {
  std::string name;
  // The innermost enclosing type, or the receiver type for an extension function or an
  // out-of-class definition. It is empty at file or namespace level and for C-family enum
  // constants; a constructor has its type's name here.
  std::string owner;
  Kind kind = Kind::Type;
  int min = 0;   // arguments a call must pass
  int max = 0;   // at most; -1 without a limit
  bool builds = false;  // a type with a constructor of its own making (a class, not an interface)
  std::string space{};  // C++'s innermost namespace around it
};

// A scanner that gathers one statement's head at a time and sorts it by its leading words. `stack`
// mirrors the open braces and decides how text is read: declarations are taken in Open, Type and
// Enum frames, while a Block frame is passed over until it closes. A Reader serves a single file,
// as nothing resets its state.
struct Reader {
  bool kotlin = false;
  int family = 0;
  std::vector<Decl> decls;
  std::vector<std::string> scopes;  // packages, namespaces

  enum class Scope : std::uint8_t { Open, Type, Enum, Block };
  struct Frame {
    Scope scope;
    std::string name;
    bool first = true;  // an enum's constants come first
  };
  // The bottom frame stands for the file itself and is never popped, so stack.back() is valid even
  // after a stray closing brace.
  std::vector<Frame> stack{{Scope::Open, {}}};

  void add(Decl d) {
    // Takes the nearest named Open frame. Unnamed ones, such as the file's or an extern "C"
    // block's, leave `space` empty, and the search goes on outwards.
    for (auto it = stack.rbegin(); it != stack.rend() && d.space.empty(); ++it) {
      if (it->scope == Scope::Open) d.space = it->name;
    }
    decls.push_back(std::move(d));
  }

  std::string owner() const {
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      if (it->scope == Scope::Type || it->scope == Scope::Enum) return it->name;
    }
    return {};
  }

  // A parameter list's bounds on the arguments of a call.
  static std::pair<int, int> arity(std::string_view params) {
    // Angle brackets count here because these are types: "Map<K, V> m" is one parameter, not two.
    const auto items = top_level_items(params, true);
    if (items.size() == 1 && items[0] == "void") return {0, 0};
    int min = 0;
    int max = 0;
    bool unbounded = false;
    for (std::string_view p : items) {
      if (p.empty()) continue;
      if (p.find("...") != std::string_view::npos || p.starts_with("params ") || p.starts_with("vararg ")) {
        unbounded = true;
        continue;
      }
      ++max;
      // A required parameter lifts `min` to the count so far, also past earlier defaults. "(int a,
      // int b = 2)" gives 1 to 2, and "(String f, Object... args)" gives 1 with no limit.
      if (p.find('=') == std::string_view::npos) min = max;
    }
    return {min, unbounded ? -1 : max};
  }

  // One statement's head at the level of a file, namespace or type body;
  // `opens`: a body follows it.
  void statement(std::string_view head, bool opens) {
    // Whatever path is taken below, a head with `opens` pushes exactly one frame, because read
    // pops one for each closing brace. A branch that forgot this would shift the rest of the file
    // into the wrong scope.
    std::string_view t = strip_annotations(text::trim(head));
    static constexpr std::string_view kModifiers[] = {
        "public",  "private", "protected", "internal", "static",   "final",    "abstract", "sealed",
        "open",    "data",    "inline",    "value",    "override", "virtual",  "readonly", "partial",
        "async",   "suspend", "operator",  "infix",    "tailrec",  "external", "lateinit", "inner",
        "unsafe",  "new",     "volatile",  "transient", "synchronized", "native", "strictfp", "default",
        "explicit", "constexpr", "friend", "extern", "annotation", "expect", "actual", "const"};
    // C's `extern "C" {` holds declarations like the file's own.
    if (t.starts_with("extern") && text::trim_start(t.substr(6)).starts_with("\"")) {
      if (opens) stack.push_back({Scope::Open, {}});
      return;
    }
    t = text::without_leading_words(t, kModifiers);
    Frame& top = stack.back();
    if (top.scope == Scope::Enum && top.first) {
      // Cleared before the attempt, whether or not it succeeds: just the first statement of an
      // enum body can be its constants, and what follows is read as ordinary members.
      top.first = false;
      if (enum_constants(t, top.name, opens)) return;
    }
    if (t.starts_with("package ") || t.starts_with("namespace ")) {
      std::string_view name = text::trim(t.substr(t.find(' ')));
      name = name.substr(0, name.find_first_of(" ;{"));
      scopes.emplace_back(name);
      // The frame takes the last part of the name: "namespace a::b {" records the scope "a::b" and
      // a frame "b". A package line or a namespace ended by ";" has no body, so it adds a scope
      // but no frame.
      if (opens) stack.push_back({Scope::Open, std::string(name.substr(name.rfind(':') == std::string_view::npos ? 0 : name.rfind(':') + 1))});
      return;
    }
    if (t.starts_with("import ") || t.starts_with("using ") || t.empty()) {
      if (opens) stack.push_back({Scope::Block, {}});
      return;
    }
    // The order matters. A class or record head may hold a parameter list that callable would take
    // for a method's, and field accepts nearly any two words, so it comes last. Bodies of
    // functions and accessors become Block frames, which keeps local variables out of the
    // declarations.
    if (type_declaration(t, opens)) return;
    if (callable(t)) {
      if (opens) stack.push_back({Scope::Block, {}});
      return;
    }
    field(t);
    if (opens) stack.push_back({Scope::Block, {}});
  }

  // `t` without its annotations, attributes, C++'s access labels and
  // template heads.
  static std::string_view strip_annotations(std::string_view t) {
    // Goes round until nothing more can be taken off, since labels, attributes and template heads
    // may follow one another in any order.
    for (;;) {
      bool label = false;
      for (std::string_view l : {"public:", "private:", "protected:"}) {
        if (t.starts_with(l)) {
          t = text::trim_start(t.substr(l.size()));
          label = true;
        }
      }
      if (label) continue;
      if (t.starts_with("template") && text::trim_start(t.substr(8)).starts_with("<")) {
        int depth = 0;
        std::size_t k = t.find('<');
        for (; k < t.size(); ++k) {
          if (t[k] == '<') ++depth;
          if (t[k] == '>' && --depth == 0) break;
        }
        // A template head that doesn't close within the statement leaves nothing to read, and
        // statement then treats the head as empty.
        t = k < t.size() ? text::trim_start(t.substr(k + 1)) : std::string_view();
      } else if (t.starts_with("@") && !t.starts_with("@interface")) {
        std::size_t end = 1;
        while (end < t.size() && (word_char(t[end]) || t[end] == '.' || t[end] == ':')) ++end;
        if (end < t.size() && t[end] == '(') {
          const std::size_t close = closing(t, end);
          end = close == std::string_view::npos ? t.size() : close + 1;
        }
        t = text::trim_start(t.substr(end));
      } else if (t.starts_with("[")) {
        // closing counts nested brackets, so "[[nodiscard]] int f()" loses both pairs at once and
        // leaves "int f()".
        const std::size_t close = closing(t, 0);
        if (close == std::string_view::npos) return t;
        t = text::trim_start(t.substr(close + 1));
      } else {
        return t;
      }
    }
  }

  bool enum_constants(std::string_view t, const std::string& owner_name, bool opens) {
    // A head that a body follows isn't a plain list of constants. Returning false lets statement
    // try it as a type, callable or field instead.
    if (opens || t.empty() || !word_char(t[0])) return false;
    for (std::string_view item : top_level_items(t, false)) {
      item = strip_annotations(item);
      const std::string_view n = identifier_at(item, 0);
      // C-family constants are recorded without an owner, as names used bare. In the other
      // languages they belong to the enum, so "Status.DONE" is matched through its owner.
      if (!n.empty()) add({std::string(n), family == kC ? std::string() : owner_name, Kind::Field});
    }
    return true;
  }

  bool type_declaration(std::string_view t, bool opens) {
    static constexpr std::string_view kTypeWords[] = {"class", "interface", "record", "enum", "struct",
                                                      "object", "union", "@interface"};
    // The type word has to come before any "(" or "=". Otherwise "void draw(struct point* p)"
    // would be read as declaring a type.
    const std::size_t stop = std::min(t.find('('), t.find('='));
    std::size_t at = 0;
    std::string_view word;
    for (std::size_t i = 0; i < std::min(stop, t.size());) {
      if (!word_char(t[i]) && t[i] != '@') {
        ++i;
        continue;
      }
      const std::size_t start = i;
      ++i;
      while (i < t.size() && word_char(t[i])) ++i;
      const std::string_view w = t.substr(start, i - start);
      if (std::ranges::find(kTypeWords, w) != std::end(kTypeWords) && (start == 0 || t[start - 1] != '.')) {
        at = i;
        word = w;
        break;
      }
      // A first word that is neither a type word nor one of these three settles it: "int count" is
      // no type. The three are let through for "companion object", "fun interface" and "typedef
      // struct".
      if (start == 0 && w != "companion" && w != "fun" && w != "typedef") return false;
    }
    if (word.empty()) return false;
    std::string_view rest = text::trim_start(t.substr(at));
    // "enum class", "record struct": the second word names the kind.
    for (std::string_view second : {"class ", "struct "}) {
      if (rest.starts_with(second)) rest = text::trim_start(rest.substr(second.size()));
    }
    std::string name(identifier_at(rest, 0));
    // A companion object takes the enclosing class's name and adds no type of its own, so its
    // members are recorded under that class and "Mailer.create(" finds them.
    const bool companion = t.starts_with("companion ");
    if (companion || (word == "object" && name.empty())) name = owner();
    const std::string outer = owner();
    const bool enum_like = word == "enum";
    const bool builds = word == "class" || word == "record" || word == "struct";
    if (!name.empty() && !companion) add({name, outer, Kind::Type, 0, 0, builds});
    // A primary constructor: Kotlin's, a record's.
    std::size_t open = rest.find_first_of("(<{:");
    // Moves `open` past the generic parameters: for "Box<T>(val v: T)" it goes from the "<" to the
    // "(".
    if (open != std::string_view::npos && rest[open] == '<') {
      int depth = 0;
      for (std::size_t k = open; k < rest.size(); ++k) {
        if (rest[k] == '<') ++depth;
        if (rest[k] == '>' && --depth == 0) {
          open = rest.find_first_not_of(' ', k + 1);
          break;
        }
      }
    }
    // The first of "(", "<", "{" and ":" decides. In "class A : B(1)" that is the colon, so the
    // base class's arguments aren't taken for a constructor of A.
    if (!name.empty() && open != std::string_view::npos && open < rest.size() &&
        (rest.substr(open).starts_with("(") || rest.substr(open).starts_with("constructor"))) {
      // The parenthesis is searched for again because, after generic parameters, `open` may stand
      // on the word "constructor". If there is none, closing gets npos and returns npos, and
      // nothing is added.
      const std::size_t paren = rest.find('(', open);
      const std::size_t close = closing(rest, paren);
      if (close != std::string_view::npos) {
        const std::string_view params = rest.substr(paren + 1, close - paren - 1);
        const auto [min, max] = arity(params);
        add({name, name, Kind::Ctor, min, max});
        for (std::string_view p : top_level_items(params, true)) {
          p = strip_annotations(p);
          for (std::string_view m : {"private ", "public ", "protected ", "internal ", "override "}) {
            if (p.starts_with(m)) p = text::trim_start(p.substr(m.size()));
          }
          // Record components and Kotlin's val and var parameters are members too. The name is the
          // word before the ":" or "=", or else the last one: "val to: String" and "String to"
          // both give "to".
          if (p.starts_with("val ") || p.starts_with("var ") || word == "record")
            if (auto n = identifier_before(p, p.find_first_of(":=") == std::string_view::npos ? p.size() : p.find_first_of(":=")); !n.empty())
              add({std::string(n), name, Kind::Field});
        }
      }
    }
    // A type without a name gets a Block frame, so its body is skipped rather than credited to the
    // wrong owner.
    if (opens) stack.push_back({enum_like ? Scope::Enum : (name.empty() ? Scope::Block : Scope::Type), name});
    return true;
  }

  // A function, method or constructor head; false when `t` is none.
  bool callable(std::string_view t) {
    static constexpr std::string_view kNotNames[] = {"if", "for", "while", "switch", "catch", "return", "new",
                                                     "throw", "using", "lock", "foreach", "sizeof", "typeof",
                                                     "when", "super", "this", "operator", "decltype", "static_assert"};
    std::size_t open = std::string_view::npos;
    int depth = 0;
    // Looks for the first "(" outside angle brackets. An "=" met before it marks a variable: "int
    // n = size()" returns false and goes on to field.
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '<') ++depth;
      if (t[i] == '>' && depth > 0) --depth;
      if (depth > 0) continue;
      if (t[i] == '=' && !(i + 1 < t.size() && t[i + 1] == '=')) return false;  // a field's initializer
      if (t[i] == '(') {
        open = i;
        break;
      }
    }
    if (open == std::string_view::npos) return false;
    const std::string_view name = identifier_before(t, open);
    // True means that the head is dealt with, not that something was recorded. It keeps statement
    // from reading a control statement, a destructor or an unclosed parameter list as a field.
    if (name.empty() || std::ranges::find(kNotNames, name) != std::end(kNotNames)) return true;
    // Valid because `name` is a view into the same characters as `t`; a copied name would make the
    // subtraction meaningless.
    const std::size_t name_at = static_cast<std::size_t>(name.data() - t.data());
    const std::string_view before = text::trim_end(t.substr(0, name_at));
    if (before.ends_with("~")) return true;
    const std::size_t close = closing(t, open);
    if (close == std::string_view::npos) return true;
    auto [min, max] = arity(t.substr(open + 1, close - open - 1));
    // C#'s extension method: its receiver is the value it is called on.
    if (text::trim_start(t.substr(open + 1)).starts_with("this ")) {
      // "Shout(this string s, int n)" counts two parameters but is called with one argument, so 2
      // to 2 becomes 1 to 1. An unlimited maximum of -1 stays as it is.
      min = std::max(0, min - 1);
      if (max > 0) --max;
    }
    const std::string enclosing = owner();
    Decl d{std::string(name), enclosing, Kind::Method, min, max};
    // Tested before the empty `before` below: once its modifiers are gone, a constructor head has
    // nothing in front of its name and would be dropped as a macro's use. Kotlin's "constructor"
    // is stored under the class's name so that both spellings share one key.
    if (name == enclosing || (kotlin && name == "constructor")) {
      d.name = enclosing;
      d.kind = Kind::Ctor;
    } else if (before.ends_with(".") || before.ends_with("::")) {
      // Kotlin's extension function, C++'s out-of-class definition.
      d.owner = std::string(identifier_before(before, before.size() - (before.ends_with(".") ? 1 : 2)));
    } else if (before.empty()) {
      return true;  // a call or a macro's use, no declaration
    } else if (enclosing.empty()) {
      d.kind = Kind::Function;
    }
    add(std::move(d));
    return true;
  }

  void field(std::string_view t) {
    const std::size_t eq = t.find('=');
    std::string_view head = text::trim_end(t.substr(0, eq));
    // Kotlin writes the type after the name, so "val to: String" is cut to "val to". The cut is
    // limited to Kotlin because a colon in C++ may be part of a qualified type.
    if (const std::size_t colon = head.find(':'); kotlin && colon != std::string_view::npos) head = text::trim_end(head.substr(0, colon));
    if (head.ends_with("]")) head = text::trim_end(head.substr(0, head.rfind('[')));  // C's array
    const std::string_view name = identifier_before(head, head.size());
    // A declaration needs something before its name, so a head of one word is dropped. "int
    // retries = 3" has become "int retries" by now and gives "retries".
    if (name.empty() || name.size() == head.size() || !std::isalpha(static_cast<unsigned char>(head[0]))) return;
    if (head.starts_with("return ") || head.starts_with("typedef ")) return;
    add({std::string(name), owner(), Kind::Field});
  }

  // Reads `code` (blanked, directives out), statement by statement.
  void read(std::string_view code) {
    std::string head;
    int paren = 0;
    const auto end_statement = [&](bool opens) {
      statement(head, opens);
      head.clear();
      paren = 0;
    };
    for (char c : code) {
      // Inside a Block only braces matter: nested ones push and pop further Block frames until the
      // body closes.
      if (stack.back().scope == Scope::Block) {
        if (c == '{') stack.push_back({Scope::Block, {}});
        if (c == '}' && stack.size() > 1) stack.pop_back();
        continue;
      }
      // Braces and semicolons end a statement at depth zero only, so a lambda among a call's
      // arguments or the parts of a "for" head stay within one statement.
      if (c == '(' || c == '[') ++paren;
      if ((c == ')' || c == ']') && paren > 0) --paren;
      if (paren == 0 && c == '{') {
        end_statement(true);
        continue;
      }
      if (paren == 0 && (c == ';' || c == '}')) {
        // The statement is ended before the frame is popped. The last constants of an enum often
        // have no semicolon, and they must be read while the enum's frame is still on top.
        end_statement(false);
        if (c == '}' && stack.size() > 1) stack.pop_back();
        continue;
      }
      if (c == '\n' && paren == 0 && kotlin && ends_kotlin_statement(head)) {
        end_statement(false);
        continue;
      }
      // Line breaks and tabs become spaces because the checks in statement look for words followed
      // by a space, such as "package ".
      head += c == '\n' || c == '\r' || c == '\t' ? ' ' : c;
    }
    // Covers text that ends without a semicolon, a brace or a final line break.
    if (!text::trim(head).empty()) statement(head, false);
  }

  bool ends_kotlin_statement(std::string_view head) const {
    const std::string_view t = text::trim(head);
    if (t.empty()) return false;
    // An enum's constants may spread over several lines, so a line break doesn't end their list.
    if (stack.back().scope == Scope::Enum && stack.back().first) return false;
    const char last = t.back();
    // A line ending in one of these goes on over the next one: "fun size() =" is joined with its
    // expression, while "val x: Int" is complete.
    return last != ',' && last != '=' && last != ':' && last != '.' && last != '(' && !t.ends_with("->");
  }
};

// The "#define" name of a C or C++ directive line, with its parameters.
void read_macro(std::string_view t, std::vector<Decl>& out) {
  // Drops the leading "#", which the caller has checked for. Spaces between it and "define" are
  // allowed.
  t = text::trim_start(t.substr(1));
  if (!t.starts_with("define ")) return;
  t = text::trim_start(t.substr(7));
  const std::string_view name = identifier_at(t, 0);
  if (name.empty()) return;
  Decl d{std::string(name), {}, Kind::Macro, 0, 0};
  // The "(" has to touch the name to open a parameter list. "#define MAX(a, b)" takes two
  // arguments, while "#define PAIR (1, 2)" is a plain word whose value starts with a parenthesis.
  if (t.size() > name.size() && t[name.size()] == '(') {
    const std::size_t close = t.find(')');
    if (close == std::string_view::npos) return;
    std::tie(d.min, d.max) = Reader::arity(t.substr(name.size() + 1, close - name.size() - 1));
  } else {
    d.max = -2;  // no parameter list: used as a word
  }
  out.push_back(std::move(d));
}

// The file a "#include" line names ("x.h", "lib/x.h"); empty for any
// other line.
std::string_view included(std::string_view line) {
  std::string_view t = text::trim_start(line);
  if (!t.starts_with("#")) return {};
  t = text::trim_start(t.substr(1));
  if (!t.starts_with("include") && !t.starts_with("import")) return {};
  const std::size_t open = t.find_first_of("\"<");
  const std::size_t close = open == std::string_view::npos ? open : t.find_first_of("\">", open + 1);
  return close == std::string_view::npos ? std::string_view() : t.substr(open + 1, close - open - 1);
}

// What one reading of a file version gives: its declarations, its code
// as the scanner reads it, and what its directives and imports name.
struct FileFacts {
  std::vector<Decl> decls;
  std::vector<std::string> scopes;
  CodeText code;
  std::vector<std::string> includes;  // "x.h", "lib/x.h"
  std::vector<std::string> imports;   // "a.b.C", "a.b.*"; C#'s namespaces
  std::vector<std::string> statics;   // "a.b.C.m", "a.b.C.*"; C#'s "A.B.C"
};

// The imports of a code line: "import a.b.C;", "using static A.B;".
void read_import(std::string_view t, FileFacts& out) {
  // Longer prefixes stand before the shorter ones they begin with. If "import " were tried first,
  // "import static a.b.C.m" would give the name "static".
  for (std::string_view k : {"import static ", "global using static ", "using static ", "import ", "global using ", "using "}) {
    if (!t.starts_with(k)) continue;
    std::string_view name = text::trim(t.substr(k.size()));
    // With an alias, the part after the "=" is what the file reaches: "using M = A.B.Mail;" gives
    // "A.B.Mail".
    if (const std::size_t eq = name.find('='); eq != std::string_view::npos) name = text::trim(name.substr(eq + 1));
    name = name.substr(0, name.find_first_of(" ;"));
    // A "(" here means C#'s using statement, which opens a resource and imports nothing.
    if (!name.empty() && !name.starts_with("(")) (k.find("static") == std::string_view::npos ? out.imports : out.statics).emplace_back(name);
    return;
  }
}

FileFacts read_file(std::string_view path, const std::string& text) {
  FileFacts out;
  const std::vector<std::string_view> lines = text::split_lines(text);
  out.code = code_text(lines, lexis_for_path(path));
  const int family = family_of(path);
  // The declarations are read without the preprocessor's lines ("#include",
  // "#define", "#region" and their continuations).
  std::string declarations = out.code.code;
  bool continued = false;
  for (std::size_t k = 0; k < out.code.size(); ++k) {
    const std::string_view line = out.code.line(k);
    const std::string_view t = text::trim(line);
    const bool directive = continued || t.starts_with("#");
    // A trailing backslash makes the next line part of the directive. It counts only on a
    // directive's line, so one at the end of ordinary code starts nothing.
    continued = directive && t.ends_with("\\");
    if (!directive) {
      read_import(t, out);
      continue;
    }
    // Blanks the directive in the copy alone, with as many spaces as it had characters. out.code
    // keeps its text, which read_macro and later lookups of uses still need.
    std::fill_n(declarations.begin() + static_cast<long>(out.code.starts[k]), line.size(), ' ');
    if (!t.starts_with("#")) continue;
    if (const std::string_view inc = included(lines[k]); !inc.empty()) out.includes.emplace_back(inc);
    if (family == kC) read_macro(t, out.decls);
  }
  Reader reader;
  reader.kotlin = kotlin(path);
  reader.family = family;
  reader.read(declarations);
  // The macros gathered in the loop above are set aside first, because the next line replaces
  // out.decls with the reader's list.
  std::vector<Decl> macros = std::move(out.decls);
  out.decls = std::move(reader.decls);
  std::ranges::move(macros, std::back_inserter(out.decls));
  out.scopes = std::move(reader.scopes);
  return out;
}

// Argument counts that calls of the declarations `decls` of `key` accept,
// bit n for n arguments; a class with no constructor written is built with
// none.
std::uint64_t accepted(const std::vector<Decl>& decls, const Decl& key) {
  std::uint64_t mask = 0;
  bool any = false;
  for (const Decl& d : decls) {
    if (d.name != key.name || d.owner != key.owner || d.kind != key.kind) continue;
    any = true;
    if (d.max == -2) continue;
    const int top = d.max < 0 ? 63 : std::min(d.max, 63);
    // Overloads are joined in one mask: f(a) sets bit 1 and f(a, b) bit 2, giving 6. The top is
    // held at 63 because shifting a 64-bit value by 64 is undefined. A macro without parameters
    // adds no bit.
    for (int n = d.min; n <= top; ++n) mask |= std::uint64_t{1} << n;
  }
  if (!any && key.kind == Kind::Ctor) {
    const bool built = std::ranges::any_of(decls, [&](const Decl& d) {
      return d.kind == Kind::Type && d.name == key.name && d.builds;
    });
    // Bit 0 alone: the implicit constructor takes no arguments. Once any constructor is written,
    // `any` is true and this case no longer applies.
    if (built) mask = 1;
  }
  return mask;
}

}  // namespace

int family_of(std::string_view path) {
  static constexpr std::pair<std::string_view, int> kExtensions[] = {
      {"java", kJvm}, {"kt", kJvm},  {"kts", kJvm},  {"cs", kCSharp}, {"c", kC},   {"h", kC},  {"cc", kC},
      {"cpp", kC},    {"cxx", kC},   {"c++", kC},    {"hh", kC},      {"hpp", kC}, {"hxx", kC}, {"h++", kC},
      {"inl", kC},    {"ipp", kC}};
  const std::string_view ext = path_extension(path);
  for (const auto& [e, f] : kExtensions)
    if (e == ext) return f;
  return 0;
}

std::unordered_set<std::string> defined_words(std::string_view path, const std::string& base) {
  std::unordered_set<std::string> out;
  if (family_of(path) == kC && !is_header(path)) return out;
  for (Decl& d : read_file(path, base).decls) out.insert(std::move(d.name));
  // Adds the file name up to its first dot, "mail" for "mail.test.h", so that a search by these
  // words also meets code that names the file, such as an include.
  out.emplace(path_file_name(path).substr(0, path_file_name(path).find('.')));
  return out;
}

std::vector<Gone> gone_names(std::string_view path, const std::string& base, const std::string* side) {
  const int family = family_of(path);
  // A C or C++ source file's names reach others through its header.
  if (family == 0 || (family == kC && !is_header(path))) return {};
  const FileFacts was = read_file(path, base);
  std::vector<Gone> out;
  // For a header the scope is its path, since other files reach it by including it. Elsewhere it
  // is the first package or namespace read, or empty for the default package. drop_moved builds
  // its keys by the same rule, so the two must change together.
  const std::string scope = family == kC ? std::string(path) : (was.scopes.empty() ? std::string() : was.scopes.front());
  if (!side && family == kC) out.push_back({std::string(path), std::string(path_file_name(path)), {}, scope, Kind::File, family});
  // Words of the side's whole code, not just its declarations. With `side` null the set stays
  // empty, which makes each name below count as gone and keeps the code from reaching `now`, which
  // has no value then.
  std::unordered_set<std::string> words;
  std::optional<FileFacts> now;
  if (side) {
    now = read_file(path, *side);
    add_words(now->code.code, words);
  }
  std::set<std::tuple<std::string, std::string, Kind>> seen;
  for (const Decl& d : was.decls) {
    const bool member = !d.owner.empty() && d.kind != Kind::Ctor;
    // Very short names would match too much, so members need three characters and the rest two.
    // Overloads share one key and are handled once, as accepted gathers them all.
    if (d.name.size() < (member ? 3 : 2) || !seen.emplace(d.name, d.owner, d.kind).second) continue;
    Gone g{std::string(path), d.name, d.owner, scope, d.kind, family};
    g.space = d.space;
    if (!words.contains(d.name)) {
      out.push_back(std::move(g));
      continue;
    }
    // Types and fields have no argument counts to compare, so a name still written somewhere in
    // the side's code counts as kept.
    if (d.kind == Kind::Type || d.kind == Kind::Field) continue;
    const std::uint64_t before = accepted(was.decls, d);
    const std::uint64_t after = accepted(now->decls, d);
    // A callable no longer declared there, its name still written, is
    // beyond this reading.
    if (after == 0 && !(d.kind == Kind::Macro && d.max == -2)) continue;
    // The counts that used to work and no longer do. With f(a) and f(a, b) before, and only f(a,
    // b) now, 6 & ~4 leaves 2: calls with one argument break.
    g.broken = before & ~after;
    if (g.broken) out.push_back(std::move(g));
  }
  // A type's implicit constructor given parameters.
  if (now) {
    for (const Decl& d : was.decls) {
      // `seen` holds the constructors written in the base, which the loop above has compared
      // already. What remains here are classes that relied on the implicit one.
      if (d.kind != Kind::Type || !d.builds || !words.contains(d.name) || seen.contains({d.name, d.name, Kind::Ctor}))
        continue;
      const Decl key{d.name, d.name, Kind::Ctor};
      const std::uint64_t after = accepted(now->decls, key);
      // Reported with bit 0, for calls without arguments. A class that gains Mailer(String) has
      // `after` 2, so "new Mailer()" breaks. An `after` of 0 means no constructor could be read,
      // and nothing is claimed.
      if (after != 0 && (1 & ~after)) out.push_back({std::string(path), d.name, d.name, scope, Kind::Ctor, family, 1});
    }
  }
  return out;
}

namespace {

// What a file's package, imports and includes let it reach.
struct Sight {
  std::vector<std::string> scopes;    // its own packages or namespaces
  std::vector<std::string> imports;   // "a.b.C", "a.b.*"; C#'s namespaces
  std::vector<std::string> statics;   // "a.b.C.m", "a.b.C.*"; C#'s "A.B.C"
  std::vector<std::string> includes;  // "x.h", "lib/x.h"
  // Names the file declares itself. A bare use of such a name is taken to mean the file's own, not
  // the one that went away.
  std::unordered_set<std::string> defines;
  std::unordered_set<std::string> words;
  CodeText code;
};

Sight sight_of(std::string_view path, const std::string& text) {
  Sight out;
  FileFacts facts = read_file(path, text);
  out.scopes = std::move(facts.scopes);
  for (const Decl& d : facts.decls) out.defines.insert(d.name);
  // The words are taken before the code is moved out on the next line; afterwards `facts.code`
  // can't be relied on.
  add_words(facts.code.code, out.words);
  out.code = std::move(facts.code);
  out.imports = std::move(facts.imports);
  out.statics = std::move(facts.statics);
  out.includes = std::move(facts.includes);
  return out;
}

bool same_or_within(std::string_view inner, std::string_view outer) {
  // The dot check keeps whole parts apart: "a.b.c" lies within "a.b", but "a.bc" does not.
  return inner == outer || (inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '.');
}

bool includes_header(const Sight& s, std::string_view header) {
  return std::ranges::any_of(s.includes, [&](std::string_view inc) {
    // The bare file name is enough, since an include may be written relative to different
    // directories. "lib/x.h" therefore matches "src/lib/x.h", and also another directory's "x.h".
    return header == inc || path_file_name(header) == path_file_name(inc);
  });
}

// Whether `s` sees the file of `g` at all, and whether an import names
// `what` there (the owner, or the name itself for a top-level one).
std::pair<bool, bool> reaches(const Sight& s, const Gone& g, std::string_view what) {
  if (g.family == kC) return {includes_header(s, g.scope), false};
  const std::string named_path = g.scope.empty() ? std::string(what) : g.scope + "." + std::string(what);
  bool sees = g.scope.empty() && s.scopes.empty();  // both in the default package
  bool named = false;
  // C# code in A.B.C sees the names of A.B without an import, whereas a Java or Kotlin package has
  // to be the very same.
  for (const std::string& own : s.scopes) sees = sees || (g.family == kCSharp ? same_or_within(own, g.scope) : own == g.scope);
  for (const std::string& imp : s.imports) {
    sees = sees || imp == g.scope || imp == g.scope + ".*";
    // An import of something inside the type names the type as well: "a.b.Mailer.Inner" counts for
    // "a.b.Mailer".
    named = named || (!what.empty() && (imp == named_path || imp.starts_with(named_path + ".")));
  }
  for (const std::string& imp : s.statics) named = named || (!what.empty() && same_or_within(imp, named_path));
  return {sees || named, named};
}

// Whether an import brings another package's `name` into the file.
bool shadowed(const Sight& s, const Gone& g, const std::string& name) {
  if (g.family == kC) return false;
  const std::string tail = "." + name;
  // `breaks` asks this when no import names the gone declaration itself, so an import ending in
  // ".Mailer" must bring in another package's Mailer.
  return std::ranges::any_of(s.imports, [&](const std::string& i) { return i.ends_with(tail); });
}

// A static import that brings member `g` bare.
bool imported_bare(const Sight& s, const Gone& g) {
  const std::string owner = g.scope.empty() ? g.owner : g.scope + "." + g.owner;
  return std::ranges::any_of(s.statics, [&](const std::string& i) {
    // C#'s "using static" names the type and brings in its members, so the bare owner is enough
    // there. Java has to name the member or end in ".*".
    return i == owner + "." + g.name || i == owner + ".*" || (g.family == kCSharp && i == owner);
  });
}

// Whether the code declares `value` as a `type` ("Mailer m", "Mailer* m",
// "m: Mailer", "m = new Mailer(", "m = Mailer(").
bool typed_as(std::string_view code, std::string_view value, std::string_view type) {
  // A call on an expression, as in "make().send()", has no word before its dot and so no declared
  // type to look up.
  if (value.empty()) return false;
  for (std::size_t at : word_places(code, value)) {
    std::string_view before = text::trim_end(code.substr(0, at));
    while (!before.empty() && (before.back() == '*' || before.back() == '&' || before.back() == '?'))
      before = text::trim_end(before.substr(0, before.size() - 1));
    // Steps back over generic arguments to the type's own name: in "List<Item> items" the word
    // compared is "List", not "Item".
    if (before.ends_with(">")) {
      int depth = 0;
      std::size_t k = before.size();
      while (k > 0) {
        --k;
        if (before[k] == '>') ++depth;
        if (before[k] == '<' && --depth == 0) break;
      }
      before = text::trim_end(before.substr(0, k));
    }
    if (identifier_before(before, before.size()) == type) return true;
    std::string_view after = text::trim_start(code.substr(at + value.size()));
    if (after.starts_with(":") && !after.starts_with("::")) {
      after = text::trim_start(after.substr(1));
    } else if (after.starts_with("=") && !after.starts_with("==")) {
      after = text::trim_start(after.substr(1));
      if (after.starts_with("new ")) after = text::trim_start(after.substr(4));
    } else {
      continue;
    }
    if (identifier_at(after, 0) == type) return true;
  }
  return false;
}

// The number of arguments of the call whose "(" is at `open`; -1 when the
// list does not close. A Kotlin lambda after the list is one more.
int argument_count(std::string_view code, std::size_t open, bool kotlin_code) {
  const std::size_t close = closing(code, open);
  if (close == std::string_view::npos) return -1;
  // Angle brackets aren't counted, because in an expression they may be comparisons: "f(a < b, c >
  // d)" passes two arguments.
  int n = static_cast<int>(top_level_items(code.substr(open + 1, close - open - 1), false).size());
  if (kotlin_code && text::trim_start(code.substr(close + 1)).starts_with("{")) ++n;
  return n;
}

// A member's use at `at` on a value, `qualifier` the word before the dot.
bool member_use(const Gone& g, std::string_view qualifier, const Sight& s) {
  // "Status.DONE", "Mailer.create(": through the type itself.
  if (qualifier == g.owner) return true;
  // On a value declared of the type, or by a name too particular to be
  // another's from code that names the type.
  return typed_as(s.code.code, qualifier, g.owner) || (compound_name(g.name) && s.words.contains(g.owner));
}

// Whether the use of `g` at `at` in `code`, a line of `s.code`, is one the
// change breaks.
bool breaks(const Gone& g, std::string_view code, std::size_t at, const Sight& s, bool kotlin_code) {
  std::size_t after = at + g.name.size();
  while (after < code.size() && code[after] == ' ') ++after;
  const bool call = after < code.size() && code[after] == '(';
  const std::string_view before = text::trim_end(code.substr(0, at));
  // The length of the access mark before the name: 1 for ".", 2 for "->" or "::", and 0 when the
  // name stands bare.
  const std::size_t dot = before.ends_with(".") ? 1 : (before.ends_with("->") || before.ends_with("::")) ? 2 : 0;
  const std::string_view qualifier = dot > 0 ? identifier_before(before, before.size() - dot) : std::string_view();
  // "mail::send(" reaches C++'s `send` of namespace `mail` like a plain name.
  const bool dotted = dot > 0 && !(g.family == kC && before.ends_with("::") && !g.space.empty() && qualifier == g.space);
  const std::string_view t = text::trim_start(code);
  const bool import_line = t.starts_with("import ") || t.starts_with("using ");
  const bool top_level = g.owner.empty();
  const auto [sees, named] = reaches(s, g, top_level ? std::string_view(g.name) : std::string_view(g.owner));
  if (!sees) return false;
  if (g.broken) {
    if (!call) return false;
    // The arguments may go on over the next lines: `code` is a line of
    // the file's blanked code, read on from there.
    const std::string& all = s.code.code;
    // Pointer arithmetic that holds only while `code` is a view into s.code.code, as
    // CodeText::line gives to new_use. Passing a copied line here would be undefined.
    const std::string_view onwards(code.data(), static_cast<std::size_t>(all.data() + all.size() - code.data()));
    const int n = argument_count(onwards, after, kotlin_code);
    // A change of argument counts concerns just the calls that pass a lost count. With `broken` 2,
    // "f(x)" is a break and "f(x, y)" is not. Counts the mask can't hold and lists that don't
    // close are let through.
    if (n < 0 || n > 63 || !(g.broken & (std::uint64_t{1} << n))) return false;
  }
  // Importing a removed name breaks by itself, without any use. An import that merely sees the
  // package doesn't count.
  if (import_line) return named && !g.broken;
  // A type or function of that name imported from elsewhere is another.
  if (!named && shadowed(s, g, top_level ? g.name : g.owner)) return false;
  switch (g.kind) {
    // A removed header is matched by new_use on the include line itself, before this function is
    // called.
    case Kind::File:
      return false;
    case Kind::Type:
      // A plain word, or reached through its package.
      return (!dotted || qualifier == g.scope.substr(g.scope.rfind('.') + 1)) && !s.defines.contains(g.name);
    case Kind::Ctor:
      if (dotted || s.defines.contains(g.name)) return false;
      // Kotlin and C++ build an object by the type's name alone. In Java and C# the word "new" has
      // to stand before it, which tells a constructor call from a method of the same name.
      return kotlin_code || before.ends_with("new") || g.family == kC;
    case Kind::Function:
    case Kind::Macro:
      // A removed function counts even where it is only named, for instance when passed as a
      // value.
      return !dotted && !s.defines.contains(g.name) && (g.kind == Kind::Macro || call || !g.broken);
    case Kind::Method:
    case Kind::Field:
      if (top_level) return !dotted && !s.defines.contains(g.name);
      // A bare name is taken for another type's member only when a static import brings it in.
      // With a qualifier, member_use judges by the type of the value.
      if (!dotted) return imported_bare(s, g) && !s.defines.contains(g.name);
      return member_use(g, qualifier, s);
  }
  return false;
}

}  // namespace

// Returns the first break found, going through `gone` in order and through the added lines for
// each entry. The second value is an index into `gone`, so the caller must keep that list
// unchanged while using it.
std::optional<Use> new_use(std::string_view path, const std::string& side,
                           const std::vector<std::pair<std::size_t, std::string_view>>& added,
                           const std::vector<Gone>& gone) {
  const int family = family_of(path);
  if (family == 0) return std::nullopt;
  std::optional<Sight> sight;
  const bool kotlin_code = kotlin(path);
  for (std::size_t k = 0; k < gone.size(); ++k) {
    const Gone& g = gone[k];
    if (g.family != family || g.path == path) continue;
    for (const auto& [number, line] : added) {
      if (g.kind == Kind::File) {
        // The include is read from the added line as given, and the reading of the whole file
        // isn't needed for it.
        const std::string_view inc = included(line);
        if (!inc.empty() && (g.scope == inc || path_file_name(g.scope) == path_file_name(inc))) return Use{number, k};
        continue;
      }
      if (line.find(g.name) == std::string_view::npos) continue;
      // Read once, and only when some added line contains a gone name; the plain search above
      // spares most of the work for files that have none.
      if (!sight) sight = sight_of(path, side);
      // Line numbers count from 1, hence the subtraction below. Zero or a number past the end is
      // skipped rather than read out of range.
      if (number == 0 || number > sight->code.size()) continue;
      const std::string_view c = sight->code.line(number - 1);
      for (std::size_t at : word_places(c, g.name)) {
        if (breaks(g, c, at, *sight, kotlin_code)) return Use{number, k};
      }
    }
  }
  return std::nullopt;
}

void drop_moved(std::vector<Gone>& gone, const std::vector<std::pair<std::string_view, const std::string*>>& versions) {
  // Only names that are gone altogether can have moved. When all entries are changed counts or
  // removed files, the reading of all the versions below is spared.
  if (std::ranges::none_of(gone, [](const Gone& g) { return !g.broken && g.kind != Kind::File; })) return;
  // Where each declaration stands now: its package (a header's path), owner,
  // name and kind; and what each header includes.
  std::map<std::tuple<std::string, std::string, std::string, Kind>, std::vector<std::string_view>> defined;
  std::map<std::string_view, std::vector<std::string>> includes;
  for (const auto& [path, text] : versions) {
    const int family = family_of(path);
    if (!text || family == 0 || (family == kC && !is_header(path))) continue;
    FileFacts facts = read_file(path, *text);
    const std::string scope = family == kC ? std::string(path) : facts.scopes.empty() ? std::string() : facts.scopes.front();
    for (const Decl& d : facts.decls) defined[{scope, d.owner, d.name, d.kind}].push_back(path);
    // The key is a view of the caller's path, which outlives this map. The includes are moved out
    // last, after the declarations have been recorded.
    if (family == kC) includes[path] = std::move(facts.includes);
  }
  // A C declaration moved to another header that the old one now includes
  // still reaches the old one's includers.
  const auto moved_to_included = [&](const Gone& g) {
    // A header that was itself removed has no entry here, so its names stay in the list. Includes
    // are followed one step only, not through further headers.
    const auto inc = includes.find(g.path);
    if (inc == includes.end()) return false;
    return std::ranges::any_of(inc->second, [&](std::string_view header) {
      return std::ranges::any_of(versions, [&](const auto& v) {
        return (v.first == header || path_file_name(v.first) == path_file_name(header)) &&
               defined.contains({std::string(v.first), g.owner, g.name, g.kind});
      });
    });
  };
  std::erase_if(gone, [&](const Gone& g) {
    if (g.broken || g.kind == Kind::File) return false;
    if (g.family == kC) return moved_to_included(g);
    const auto it = defined.find({g.scope, g.owner, g.name, g.kind});
    // In Java, Kotlin and C#, users name the package and not the file, so the same declaration in
    // another file of that package keeps them working. Owner and kind must agree too: a method
    // that becomes a top-level function is still gone.
    return it != defined.end() && std::ranges::any_of(it->second, [&](std::string_view p) { return p != g.path; });
  });
}

}  // namespace zorv::brace
